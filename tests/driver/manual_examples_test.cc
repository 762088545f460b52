// The examples of the user's manual (docs/usage.md) against the files they show. A block of the
// manual (lines indented by four blanks) that follows a line "<!-- file: PATH -->" is the whole
// of that file of the repository; one that follows "<!-- excerpt: PATH -->" is a run of
// consecutive lines of it, compared without line ends and trailing blanks. A paragraph, list or
// table that follows "<!-- quotes: PATH ... -->" quotes lines of those files: each of its
// `inline` texts stands in some line of one of them (one that ends in " ..." only its beginning);
// after "<!-- starts: PATH ... -->" each begins some line, in its first column. The excerpts quote
// the reviewed expected files of the whole-run cases, and those cases run the files of examples/
// as they are shipped: so every command and data file the manual shows can be run, and every
// report or console line it quotes is what that run writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KELM_SOURCE_ROOT;
const fs::path kManual = kRoot / "docs" / "usage.md";

// One marked block of the manual.
struct ManualBlock {
  bool whole_file = false;  // "file:" (the whole file) or "excerpt:" (consecutive lines)
  std::string path;         // relative to the repository's root
  int line = 0;             // the manual's line of the marker
  std::vector<std::string> lines;
};

void PrintTo(const ManualBlock& b, std::ostream* os) {
  *os << (b.whole_file ? "file " : "excerpt of ") << b.path << " (manual line " << b.line << ")";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The text of a marker line "<!-- TEXT -->"; nothing for any other line.
std::optional<std::string> marker_text(const std::string& line) {
  constexpr std::string_view begin = "<!-- ";
  constexpr std::string_view end = " -->";
  if (line.size() < begin.size() + end.size() || !line.starts_with(begin) || !line.ends_with(end)) {
    return std::nullopt;
  }
  return line.substr(begin.size(), line.size() - begin.size() - end.size());
}

// The first line from k on that is not blank (or the end).
std::size_t skip_blank_lines(const std::vector<std::string>& lines, std::size_t k) {
  while (k < lines.size() && without_trailing_blanks(lines[k]).empty()) ++k;
  return k;
}

// The marked blocks: after the marker line, blank lines are skipped; the block is the lines that
// begin with four blanks, with blank lines among them, less those four blanks.
std::vector<ManualBlock> manual_blocks() {
  const std::vector<std::string> lines = split_lines(kelm::testsupport::read_bytes(kManual));
  std::vector<ManualBlock> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> marker = marker_text(lines[i]);
    if (!marker) continue;
    const std::string& inner = *marker;
    ManualBlock b;
    if (inner.rfind("file: ", 0) == 0) {
      b.whole_file = true;
      b.path = inner.substr(6);
    } else if (inner.rfind("excerpt: ", 0) == 0) {
      b.path = inner.substr(9);
    } else {
      continue;
    }
    b.line = static_cast<int>(i) + 1;
    for (std::size_t k = skip_blank_lines(lines, i + 1); k < lines.size(); ++k) {
      if (without_trailing_blanks(lines[k]).empty()) {
        b.lines.emplace_back();
      } else if (lines[k].rfind("    ", 0) == 0) {
        b.lines.push_back(lines[k].substr(4));
      } else {
        break;
      }
    }
    while (!b.lines.empty() && b.lines.back().empty()) b.lines.pop_back();
    blocks.push_back(b);
  }
  return blocks;
}

// A paragraph (up to the next blank line) of quoted texts and the files it quotes.
struct ManualQuotes {
  bool line_starts = false;  // "starts:" (each text begins a line) or "quotes:" (stands in one)
  std::vector<std::string> paths;
  int line = 0;  // the manual's line of the marker
  std::vector<std::string> texts;
};

void PrintTo(const ManualQuotes& q, std::ostream* os) {
  *os << (q.line_starts ? "line starts" : "quotes") << " at manual line " << q.line;
}

std::vector<ManualQuotes> manual_quotes() {
  const std::vector<std::string> lines = split_lines(kelm::testsupport::read_bytes(kManual));
  std::vector<ManualQuotes> all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "quotes: PATH ..." or "starts: PATH ...", both kinds eight characters long.
    const std::optional<std::string> marker = marker_text(lines[i]);
    if (!marker || marker->size() <= 8) continue;
    ManualQuotes q;
    q.line_starts = marker->starts_with("starts: ");
    if (!q.line_starts && !marker->starts_with("quotes: ")) continue;
    std::istringstream words(marker->substr(8));
    for (std::string w; words >> w;) q.paths.push_back(w);
    q.line = static_cast<int>(i) + 1;
    std::string paragraph;
    for (std::size_t k = skip_blank_lines(lines, i + 1);
         k < lines.size() && !without_trailing_blanks(lines[k]).empty();
         ++k) {
      paragraph += lines[k] + "\n";
    }
    // The inline texts; a text may not span two lines of the manual.
    for (std::size_t at = paragraph.find('`'); at != std::string::npos;) {
      const std::size_t end = paragraph.find('`', at + 1);
      if (end == std::string::npos) break;
      const std::string text = paragraph.substr(at + 1, end - at - 1);
      if (text.find('\n') == std::string::npos) q.texts.push_back(text);
      at = paragraph.find('`', end + 1);
    }
    all.push_back(q);
  }
  return all;
}

const std::vector<ManualBlock>& blocks() {
  static const std::vector<ManualBlock> all = manual_blocks();
  return all;
}

TEST(ManualExamples, TheManualMarksItsExamples) {
  ASSERT_FALSE(blocks().empty()) << "no marked example in " << kManual;
  int files = 0;
  for (const ManualBlock& b : blocks()) {
    EXPECT_FALSE(b.lines.empty()) << "marker without a block at manual line " << b.line;
    if (b.whole_file) ++files;
  }
  EXPECT_GT(files, 0) << "the manual shows no whole command or data file";
}

class ManualBlockTest : public ::testing::TestWithParam<ManualBlock> {};

TEST_P(ManualBlockTest, IsWhatTheFileHolds) {
  const ManualBlock& b = GetParam();
  const fs::path path = kRoot / b.path;
  ASSERT_TRUE(fs::is_regular_file(path)) << b.path << " does not exist";
  const std::string bytes = kelm::testsupport::read_bytes(path);
  const std::vector<std::string> file = split_lines(bytes);
  if (b.whole_file) {
    // The manual shows the file whole, every line as it stands, and the file ends its last line.
    EXPECT_EQ(b.lines, file);
    EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n');
    return;
  }
  std::vector<std::string> want;
  for (const std::string& s : b.lines) want.push_back(without_trailing_blanks(s));
  std::vector<std::string> have;
  for (const std::string& s : file) have.push_back(without_trailing_blanks(s));
  bool found = false;
  for (std::size_t at = 0; !found && at + want.size() <= have.size(); ++at) {
    found = std::equal(want.begin(), want.end(), have.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (!found) {
    // Name the first line of the excerpt that the file does not hold where it should.
    std::size_t best = 0, best_at = 0;
    for (std::size_t at = 0; at < have.size(); ++at) {
      std::size_t n = 0;
      while (n < want.size() && at + n < have.size() && have[at + n] == want[n]) ++n;
      if (n > best) {
        best = n;
        best_at = at;
      }
    }
    ADD_FAILURE() << "the excerpt is not in " << b.path << "; its first " << best
                  << " lines match from line " << best_at + 1 << ", then the manual has\n  \""
                  << (best < want.size() ? want[best] : "") << "\"\nwhere the file has\n  \""
                  << (best_at + best < have.size() ? have[best_at + best] : "(the end)") << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Manual,
                         ManualBlockTest,
                         ::testing::ValuesIn(blocks()),
                         [](const auto& tc) { return "line" + std::to_string(tc.param.line); });

class ManualQuotesTest : public ::testing::TestWithParam<ManualQuotes> {};

TEST_P(ManualQuotesTest, StandInTheFilesQuoted) {
  const ManualQuotes& q = GetParam();
  ASSERT_FALSE(q.texts.empty()) << "no quoted text after the marker";
  std::vector<std::string> have;
  for (const std::string& path : q.paths) {
    ASSERT_TRUE(fs::is_regular_file(kRoot / path)) << path << " does not exist";
    for (const std::string& l : split_lines(kelm::testsupport::read_bytes(kRoot / path))) {
      have.push_back(l);
    }
  }
  constexpr std::string_view etc = " ...";
  for (std::string text : q.texts) {
    const std::string shown = text;
    if (text.size() > etc.size() && text.ends_with(etc)) text.resize(text.size() - etc.size());
    const bool found = std::any_of(have.begin(), have.end(), [&](const std::string& l) {
      return q.line_starts ? l.rfind(text, 0) == 0 : l.find(text) != std::string::npos;
    });
    EXPECT_TRUE(found) << "`" << shown << "` "
                       << (q.line_starts ? "begins no line" : "is in no line")
                       << " of the files quoted";
  }
}

const std::vector<ManualQuotes>& quotes() {
  static const std::vector<ManualQuotes> all = manual_quotes();
  return all;
}

INSTANTIATE_TEST_SUITE_P(Manual,
                         ManualQuotesTest,
                         ::testing::ValuesIn(quotes()),
                         [](const auto& tc) { return "line" + std::to_string(tc.param.line); });

// Every file of examples/ is run, as shipped, by a whole-run case (its "inputs" list names it),
// so that the manual's examples have reviewed expected reports.
TEST(ManualExamples, EveryShippedExampleIsRunByAWholeRunCase) {
  std::set<std::string> run;
  for (const fs::directory_entry& c : fs::directory_iterator(kRoot / "tests" / "runs")) {
    if (!fs::is_regular_file(c.path() / "inputs")) continue;
    for (const std::string& line :
         split_lines(kelm::testsupport::read_bytes(c.path() / "inputs"))) {
      run.insert(line);
    }
  }
  int examples = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(kRoot / "examples")) {
    if (!e.is_regular_file()) continue;
    ++examples;
    const std::string rel = "examples/" + e.path().filename().string();
    EXPECT_TRUE(run.count(rel) == 1) << rel << " is run by no case of tests/runs";
  }
  EXPECT_GT(examples, 0);
}

}  // namespace
