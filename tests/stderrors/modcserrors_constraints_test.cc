// Rotation constraint rows of the bordered matrix: each row is checked against a
// finite-difference Jacobian of the stationarity constraints, formed here from the criterion
// gradient; the Cureton-Mulaik rows against the derivative module's Jacobian; the endings on
// derivatives that cannot be given.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/process.h"
#include "rotderivs/modrotcritders.h"
#include "stderrors/modcserrors.h"
#include "tests/stderrors/modcserrors_test_util.h"
#include "tests/support/numeric.h"

namespace kelm::stderrors {
namespace {

using test::fmt17;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;
using util::Vec;

// Loadings L, factor correlations Phi, target T and mask W for one rotated solution. problem()
// builds it, and every test in this file reads it.
struct Problem {
  ColMat L;
  PackedSym Phi;
  ColMat T;
  IntMat W;
};

// Each variable gets small random loadings plus 0.65 on factor (i-1)%m+1, so the structure is
// clearly simple. For example, with p = 6 and m = 2, rows 1, 3 and 5 lean on factor 1 and rows 2,
// 4 and 6 on factor 2. The seed fixes the matrix, so a case reproduces exactly.
Problem problem(Index p, Index m, bool oblique, std::uint64_t seed) {
  Problem pr;
  pr.L = testsupport::random_matrix(p, m, seed, -0.25, 0.25);
  for (Index i = 1; i <= p; ++i) pr.L(i, (i - 1) % m + 1) += 0.65;
  // Only the lower triangle is set. Oblique correlations depend on the column l: for m = 3,
  // phi(2,1) = phi(3,1) = 0.2 and phi(3,2) = 0.25. Orthogonal solutions get the identity.
  pr.Phi.assign(m, 0.0);
  for (Index k = 1; k <= m; ++k) {
    pr.Phi(k, k) = 1.0;
    for (Index l = 1; l < k; ++l)
      pr.Phi(k, l) = oblique ? 0.15 + 0.05 * static_cast<double>(l) : 0.0;
  }
  // T starts at 9 everywhere. Each variable's salient cell keeps 9 with mask 0, and every other
  // cell gets target 0 with mask 1.
  pr.T.assign(p, m, 9.0);
  pr.W.assign(p, m, 0);
  for (Index i = 1; i <= p; ++i) {
    for (Index k = 1; k <= m; ++k) {
      if (k != (i - 1) % m + 1) {
        pr.T(i, k) = 0.0;
        pr.W(i, k) = 1;
      }
    }
  }
  return pr;
}

// The loadings at which the criterion was minimised: L, or its rows divided by their lengths
// in the metric of Phi (Kaiser).
ColMat weighted(const ColMat& L, const PackedSym& Phi, int rowwt) {
  // Any row weighting code other than 2 returns the loadings unchanged. This matches the table's
  // treatment of codes 1 and 3 at this level.
  if (rowwt != 2) return L;
  ColMat G = L;
  for (Index i = 1; i <= L.rows(); ++i) {
    // h2 is the row's length squared in the metric of Phi, l_i' Phi l_i. For a single factor with
    // loading 0.6 and phi 1, h2 = 0.36, so the weighted loading is 1.
    double h2 = 0.0;
    for (Index a = 1; a <= L.cols(); ++a) {
      for (Index b = 1; b <= L.cols(); ++b) h2 += L(i, a) * Phi(a, b) * L(i, b);
    }
    for (Index a = 1; a <= L.cols(); ++a) G(i, a) = L(i, a) / std::sqrt(h2);
  }
  return G;
}

// Method 4 asks for the analytic gradient. "TARGET" goes through the target routine with T and W,
// and every other name goes through the regular routine with par. The second derivatives H are
// discarded. A status other than kOk is recorded as a failure without stopping the test.
ColMat gradient(const ColMat& Lam, const Problem& pr, const util::CritName& name, double par) {
  double f = 0.0;
  ColMat G;
  PackedSym H;
  const auto st = name == "TARGET" ? rotderivs::evalders_tar(4, Lam, pr.T, pr.W, f, G, H)
                                   : rotderivs::evalders_reg(4, name, par, Lam, f, G, H);
  EXPECT_EQ(st, rotderivs::DerivStatus::kOk);
  return G;
}

// (G'Lam)(s,t) - (G'Lam)(t,s) for s > t, or (G'Lam)(s,t) - (G'Lam)(t,t) phi(s,t) for s != t,
// in the order of the constraint rows.
Vec constraints(const ColMat& L,
                const PackedSym& Phi,
                bool oblique,
                int rowwt,
                const Problem& pr,
                const util::CritName& name,
                double par) {
  // The constraints are taken at the weighted loadings. Under Kaiser weights, a difference in L or
  // Phi therefore also moves the row lengths, and the Jacobian must include that chain.
  const ColMat Lam = weighted(L, Phi, rowwt);
  const ColMat G = gradient(Lam, pr, name, par);
  const Index p = L.rows(), m = L.cols();
  auto gl = [&](Index s, Index t) {
    double v = 0.0;
    for (Index k = 1; k <= p; ++k) v += G(k, s) * Lam(k, t);
    return v;
  };
  std::vector<double> c;
  // The order here must match the routine's constraint rows. Orthogonal (m = 3) gives (2,1),
  // (3,1), (3,2), which is m(m-1)/2 rows. Oblique (m = 2) gives (1,2) then (2,1), which is m(m-1)
  // rows.
  if (!oblique) {
    for (Index s = 2; s <= m; ++s) {
      for (Index t = 1; t < s; ++t) c.push_back(gl(s, t) - gl(t, s));
    }
  } else {
    for (Index s = 1; s <= m; ++s) {
      for (Index t = 1; t <= m; ++t) {
        if (t != s) c.push_back(gl(s, t) - gl(t, t) * Phi(s, t));
      }
    }
  }
  // The values are copied into a 1-based Vec so that q indexes them the way the bordered rows are
  // indexed.
  Vec out(static_cast<Index>(c.size()));
  for (Index q = 1; q <= out.size(); ++q) out(q) = c[static_cast<std::size_t>(q - 1)];
  return out;
}

// label names the instance; name and par select the criterion; rowwt is the row weighting code; p
// and m give the loading shape.
struct Case {
  const char* label;
  const char* name;
  double par;
  bool oblique;
  int rowwt;
  Index p, m;
};

// gtest prints the parameter by its label instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ConstraintRows : public ::testing::TestWithParam<Case> {};

// The rows are the Jacobian of the constraints with respect to the free parameters (central
// differences of the constraints formed from analytic gradients), the maximum violation is the
// largest constraint, and nothing outside the rows changes.
TEST_P(ConstraintRows, MatchTheFiniteDifferenceJacobian) {
  const Case& c = GetParam();
  // The seed depends on p*m, so the shapes get different loadings. For example, 6×2 uses seed 43.
  const Problem pr = problem(c.p, c.m, c.oblique, 31 + static_cast<std::uint64_t>(c.p * c.m));
  const util::CritName name(c.name);
  const Index pm = c.p * c.m;
  // Oblique adds the m(m-1)/2 free correlations to the p*m loadings. For p = 6 and m = 2 oblique,
  // that gives npar = 13, ncons = 2 and nbord = 15.
  const Index npar = c.oblique ? pm + c.m * (c.m - 1) / 2 : pm;
  const Index ncons = c.oblique ? c.m * (c.m - 1) : c.m * (c.m - 1) / 2;
  const Index nbord = npar + ncons;
  // Filling with 0.5 makes any element the routine writes outside the constraint rows detectable
  // below.
  PackedSym I(nbord, 0.5);
  // The starting value -1 cannot equal a largest absolute value, so the check below proves maxcon
  // was written.
  double maxcon = -1.0;
  const bool target = name == "TARGET";
  // orthbor and oblibor take the same arguments, so one call site serves both forms.
  auto call = c.oblique ? oblibor : orthbor;
  call(ConstraintArgs{.unit = platform::kReport,
                      .FacMat = pr.L,
                      .PhiMat = pr.Phi,
                      .TarMat = target ? &pr.T : nullptr,
                      .MaskMat = target ? &pr.W : nullptr,
                      .name = name,
                      .par = c.par,
                      .RowWtCode = c.rowwt,
                      .npar = npar,
                      .TYPDER = 4,
                      .step = 1e-3},
       I,
       maxcon);

  // c0 is the constraint vector at the solution itself. maxcon must equal its largest absolute
  // entry, within a tolerance relative to that size.
  const Vec c0 = constraints(pr.L, pr.Phi, c.oblique, c.rowwt, pr, name, c.par);
  ASSERT_EQ(c0.size(), ncons);
  double largest = 0.0;
  for (Index q = 1; q <= ncons; ++q) largest = std::max(largest, std::fabs(c0(q)));
  EXPECT_NEAR(maxcon, largest, 1e-13 * std::max(1.0, largest));

  // h is the central-difference step of this reference. It is independent of the .step passed to
  // the routine.
  const double h = 1e-5;
  double scale = 0.0;
  ColMat fd(ncons, npar);
  for (Index a = 1; a <= npar; ++a) {
    ColMat Lp = pr.L, Lm = pr.L;
    PackedSym Pp = pr.Phi, Pm = pr.Phi;
    // Parameters 1..pm are the loadings in L's column-major storage order, so a = (k-1)p + i.
    // Beyond pm come the correlations in the order (2,1), (3,1), (3,2), …, and the loop counts e
    // up to a to find the cell. For m = 3, pm+2 is phi(3,1).
    if (a <= pm) {
      Lp.data()[a - 1] += h;
      Lm.data()[a - 1] -= h;
    } else {
      Index e = pm;
      for (Index l = 2; l <= c.m; ++l) {
        for (Index k = 1; k < l; ++k) {
          if (++e != a) continue;
          Pp(l, k) += h;
          Pm(l, k) -= h;
        }
      }
    }
    const Vec up = constraints(Lp, Pp, c.oblique, c.rowwt, pr, name, c.par);
    const Vec dn = constraints(Lm, Pm, c.oblique, c.rowwt, pr, name, c.par);
    for (Index q = 1; q <= ncons; ++q) {
      // Column a of fd is the derivative of every constraint with respect to parameter a. scale
      // records the largest entry for the tolerance.
      fd(q, a) = (up(q) - dn(q)) / (2.0 * h);
      scale = std::max(scale, std::fabs(fd(q, a)));
    }
  }
  for (Index q = 1; q <= ncons; ++q) {
    for (Index a = 1; a <= npar; ++a) {
      // The tolerance is relative to the largest Jacobian entry, because entries differ widely in
      // size between criteria.
      EXPECT_NEAR(I(npar + q, a), fd(q, a), 1e-7 * std::max(1.0, scale))
          << "constraint " << q << ", parameter " << a << ": " << fmt17(I(npar + q, a));
    }
  }
  // Only the constraint-by-parameter block may change. The parameter block and the
  // constraint-by-constraint block must keep the 0.5 fill.
  for (Index a = 1; a <= nbord; ++a) {
    for (Index b = 1; b <= a; ++b) {
      if (a > npar && b <= npar) continue;
      EXPECT_EQ(I(a, b), 0.5) << a << " " << b;
    }
  }
}

// The cases cover both forms, row weighting codes 1 and 2, and a target criterion. Each test is
// named after its label.
INSTANTIATE_TEST_SUITE_P(
    Criteria,
    ConstraintRows,
    ::testing::Values(Case{"VarimaxOrth", "CF-VARIMAX", -1.0, false, 1, 6, 2},
                      Case{"QuartimaxOrthThree", "CF-QUARTIMAX", -1.0, false, 1, 7, 3},
                      Case{"VarimaxKaiser", "CF-VARIMAX", -1.0, false, 2, 7, 3},
                      Case{"GeominKaiserOrth", "GEOMIN", 0.01, false, 2, 6, 2},
                      Case{"TargetOrth", "TARGET", -1.0, false, 1, 6, 3},
                      Case{"GeominObl", "GEOMIN", 0.01, true, 1, 6, 2},
                      Case{"GeominOblThree", "GEOMIN", 0.01, true, 1, 8, 3},
                      Case{"CrawferKaiserObl", "CRAWFER", 0.2, true, 2, 7, 3},
                      Case{"GeominKaiserObl", "GEOMIN", 0.01, true, 2, 6, 2},
                      Case{"TargetKaiserObl", "TARGET", -1.0, true, 2, 6, 3}),
    [](const auto& tp) { return std::string(tp.param.label); });

// A row weighting code below 1 is no weighting, and a code above 3 is Cureton-Mulaik.
TEST(ConstraintRows, RowWeightCodesOutsideTheTable) {
  // Six variables and two orthogonal factors give 12 parameters and one constraint, so the
  // bordered order is 13.
  const Problem pr = problem(6, 2, false, 5);
  const util::CritName name("CF-VARIMAX");
  // TYPDER 1 is used because Cureton-Mulaik weights (codes 3 and 4 here) end the run for methods 3
  // and 4, as the endings table shows.
  auto rows = [&](int rowwt) {
    PackedSym I(13, 0.0);
    double maxcon = 0.0;
    orthbor(ConstraintArgs{.unit = platform::kReport,
                           .FacMat = pr.L,
                           .PhiMat = pr.Phi,
                           .TarMat = nullptr,
                           .MaskMat = nullptr,
                           .name = name,
                           .par = -1.0,
                           .RowWtCode = rowwt,
                           .npar = 12,
                           .TYPDER = 1,
                           .step = 1e-3},
            I,
            maxcon);
    return std::pair(I, maxcon);
  };
  // The rows and maxcon from codes 0 and -3 must be bitwise those of code 1, and the rows from
  // code 4 bitwise those of code 3.
  const auto none = rows(1);
  EXPECT_TRUE(testsupport::bitwise_equal(rows(0).first, none.first));
  EXPECT_TRUE(testsupport::bitwise_equal(rows(-3).first, none.first));
  EXPECT_EQ(rows(0).second, none.second);
  EXPECT_TRUE(testsupport::bitwise_equal(rows(4).first, rows(3).first));
}

// Under Cureton-Mulaik weights the rows are the derivative module's Jacobian, the target
// and mask included for "TARGET".
TEST(ConstraintRows, CuretonMulaikRowsAreTheModulesJacobian) {
  for (bool oblique : {false, true}) {
    for (const char* crit : {"CF-VARIMAX", "TARGET"}) {
      const Problem pr = problem(6, 3, oblique, 8);
      const util::CritName name(crit);
      const bool target = name == "TARGET";
      // With p = 6 and m = 3, there are 18 loadings, plus 3 correlations when oblique. The
      // constraints number 3 orthogonal and 6 oblique.
      const Index npar = oblique ? 21 : 18;
      const Index ncons = oblique ? 6 : 3;
      PackedSym I(npar + ncons, 0.0);
      // The starting value -5 cannot be a maximum absolute violation, so the equality check below
      // shows maxcon was set.
      double maxcon = -5.0;
      (oblique ? oblibor : orthbor)(ConstraintArgs{.unit = platform::kReport,
                                                   .FacMat = pr.L,
                                                   .PhiMat = pr.Phi,
                                                   .TarMat = target ? &pr.T : nullptr,
                                                   .MaskMat = target ? &pr.W : nullptr,
                                                   .name = name,
                                                   .par = -1.0,
                                                   .RowWtCode = 3,
                                                   .npar = npar,
                                                   .TYPDER = 1,
                                                   .step = 1e-3},
                                    I,
                                    maxcon);
      ColMat D;
      double cmax = 0.0;
      // The module is called with the same criterion, step 1e-3 and target. Phi is passed only
      // when oblique. The comparison is exact, so the rows must come from this same computation.
      ASSERT_EQ(rotderivs::evalders_cm(1,
                                       name,
                                       -1.0,
                                       pr.L,
                                       D,
                                       cmax,
                                       oblique ? &pr.Phi : nullptr,
                                       1e-3,
                                       target ? &pr.T : nullptr,
                                       target ? &pr.W : nullptr),
                rotderivs::CmStatus::kOk);
      EXPECT_EQ(maxcon, cmax);
      for (Index q = 1; q <= ncons; ++q) {
        for (Index a = 1; a <= npar; ++a) EXPECT_EQ(I(npar + q, a), D(q, a)) << q << " " << a;
      }
    }
  }
}

// A variable with no loadings under Kaiser weights keeps the weight 1: the rows stay finite.
TEST(ConstraintRows, ZeroRowUnderKaiserWeights) {
  Problem pr = problem(6, 2, true, 9);
  // Variable 4 gets zero loadings, so its length under Kaiser weights is zero.
  for (Index k = 1; k <= 2; ++k) pr.L(4, k) = 0.0;
  PackedSym I(15, 0.0);
  double maxcon = 0.0;
  oblibor(ConstraintArgs{.unit = platform::kReport,
                         .FacMat = pr.L,
                         .PhiMat = pr.Phi,
                         .TarMat = nullptr,
                         .MaskMat = nullptr,
                         .name = "CF-VARIMAX",
                         .par = -1.0,
                         .RowWtCode = 2,
                         .npar = 13,
                         .TYPDER = 4,
                         .step = 1e-3},
          I,
          maxcon);
  // Every element of the bordered matrix must be finite, not only the constraint rows.
  for (Index e = 1; e <= I.size(); ++e) EXPECT_TRUE(std::isfinite(I.at(e))) << e;
  EXPECT_TRUE(std::isfinite(maxcon));
}

TEST(Maximumc, FormsAndEdgeCases) {
  ColMat A(1, 2), G(1, 2);
  A(1, 1) = 0.5, A(1, 2) = -0.25;
  G(1, 1) = 2.0, G(1, 2) = 3.0;
  PackedSym Phi(2, 1.0);
  Phi(2, 1) = 0.5;
  // Orthogonal: |G2 a - G1 b| = |1.5 + 0.5|.
  EXPECT_DOUBLE_EQ(maximumc(A, Phi, 1, 2, G, 1), 2.0);
  // Oblique: (1,2): G1 b - G2 b phi = -0.5 + 0.375; (2,1): G2 a - G1 a phi = 1.5 - 0.5.
  EXPECT_DOUBLE_EQ(maximumc(A, Phi, 1, 2, G, 2), 1.0);
  // With one factor there is no constraint, so both forms give 0.
  ColMat one(3, 1, 0.7), g1(3, 1, 2.0);
  EXPECT_EQ(maximumc(one, PackedSym(1, 1.0), 3, 1, g1, 1), 0.0);
  EXPECT_EQ(maximumc(one, PackedSym(1, 1.0), 3, 1, g1, 2), 0.0);
  // A NaN in the gradient must give 0, not NaN.
  G(1, 1) = std::nan("");
  EXPECT_EQ(maximumc(A, Phi, 1, 2, G, 1), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Endings

std::vector<std::string> run_to_ending(const std::function<void()>& go, const std::string& tag) {
  // The child process opens the report unit on a temporary file and runs go. It must exit with
  // kExitFailed: reaching end_process(kExitSuccess) or aborting because the file cannot be opened
  // both fail the expectation. The parent then reads back what the child wrote.
  const testsupport::TempDir dir;
  const std::string path = dir.file(tag + ".out");
  EXPECT_EXIT(
      {
        std::string file = path;
        if (platform::open_output(platform::kReport, file) != 0) std::abort();
        go();
        platform::end_process(platform::kExitSuccess);  // not reached
      },
      ::testing::ExitedWithCode(platform::kExitFailed),
      "");
  return test::ReportCapture::read_lines(path);
}

// label names the instance; typder is the derivative method code; singular_phi makes Phi
// indefinite; message is the text expected in the box.
struct Ending {
  const char* label;
  const char* name;
  bool oblique;
  int rowwt;
  int typder;
  bool singular_phi;
  const char* message;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.label; }

class ConstraintEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(ConstraintEndings, WriteTheirBoxAndEndTheRun) {
  const Ending& e = GetParam();
  // With p = 5 and m = 2, there are 10 parameters and 1 constraint orthogonal, or 11 and 2
  // oblique.
  Problem pr = problem(5, 2, e.oblique, 3);
  // With unit diagonal, phi(2,1) = 1.5 gives determinant 1 - 2.25 < 0. Phi is then not positive
  // definite, and its Choleski factor cannot be formed.
  if (e.singular_phi) pr.Phi(2, 1) = 1.5;
  const util::CritName name(e.name);
  const bool target = name == "TARGET";
  const Index npar = e.oblique ? 11 : 10;
  const Index ncons = e.oblique ? 2 : 1;
  const auto lines = run_to_ending(
      [&] {
        // The bordered matrix is built inside the child, so nothing outside it is modified.
        PackedSym I(npar + ncons, 0.0);
        double maxcon = 0.0;
        (e.oblique ? oblibor : orthbor)(ConstraintArgs{.unit = platform::kReport,
                                                       .FacMat = pr.L,
                                                       .PhiMat = pr.Phi,
                                                       .TarMat = target ? &pr.T : nullptr,
                                                       .MaskMat = target ? &pr.W : nullptr,
                                                       .name = name,
                                                       .par = 0.01,
                                                       .RowWtCode = e.rowwt,
                                                       .npar = npar,
                                                       .TYPDER = e.typder,
                                                       .step = 1e-3},
                                        I,
                                        maxcon);
      },
      e.label);
  // The whole report must be exactly the box test::box draws around the message.
  EXPECT_EQ(lines, test::box(e.message));
}

// Analytic derivatives (4) are refused for MINENT1 and INFOMAX. Method codes 5 and 0 fall outside
// the table. Cureton-Mulaik weights refuse methods 3 and 4, and under method 1 they need a
// positive definite Phi.
INSTANTIATE_TEST_SUITE_P(
    Derivatives,
    ConstraintEndings,
    ::testing::Values(Ending{"Minent1Analytic",
                             "MINENT1",
                             false,
                             1,
                             4,
                             false,
                             "Error: Analytic derivatives are not available!"},
                      Ending{"InfomaxAnalyticKaiser",
                             "INFOMAX",
                             true,
                             2,
                             4,
                             false,
                             "Error: Analytic derivatives are not available!"},
                      Ending{"MethodOutsideTable",
                             "CF-VARIMAX",
                             false,
                             1,
                             5,
                             false,
                             "Error: Analytic derivatives are not available!"},
                      Ending{"TargetMethodOutsideTable",
                             "TARGET",
                             true,
                             1,
                             0,
                             false,
                             "Error: Analytic derivatives are not available!"},
                      Ending{"CuretonMulaikAutomatic",
                             "GEOMIN",
                             false,
                             3,
                             3,
                             false,
                             "Error: Only numerical derivatives with Cureton-Mulaik weights!"},
                      Ending{"CuretonMulaikAnalytic",
                             "CF-VARIMAX",
                             true,
                             3,
                             4,
                             false,
                             "Error: Only numerical derivatives with Cureton-Mulaik weights!"},
                      Ending{"CuretonMulaikPhiNotPositive",
                             "CF-VARIMAX",
                             true,
                             3,
                             1,
                             true,
                             "Error computing Choleski(Phi)"}),
    [](const auto& tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace kelm::stderrors
