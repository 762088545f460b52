// Fuzzing entry of the free-format reader (list-directed items, repeat counts, quotes, "/",
// null items), of record and character reads on a file unit and on the keyboard, and of the
// free-format writer's numbers read back.
//
// Input: a header of kHeaderSize bytes (shorter inputs are padded with zeros), then the text.
//   header[0]      bit 0: read from a unit (else from the text as one internal record);
//                  bit 1: the unit is the keyboard (its lines are the text's lines), else a
//                  file holding the text; bit 2: "/" inside unquoted text words
//   header[1..]    the program of reads: for an internal text, the targets of two reads (the
//                  second continues where the first stopped, as the command line's names do);
//                  for a unit, up to kMaxOps reads, each a record read, a character read or a
//                  free-format read of a few targets
// Each target is one byte: kind (int, real, text) and, for a text, its length 0..31.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness_support.h"
#include "platform/io.h"
#include "platform/listio.h"

namespace kelm::fuzz {

namespace {

using platform::ListResult;
using platform::ListTarget;

constexpr std::size_t kHeaderSize = 32;
constexpr unsigned kMaxTargets = 6;
constexpr unsigned kMaxOps = 10;

// The targets of one read, each in storage of its own exact size, so that a write past a
// target's end is seen by the address sanitizer.
class Targets {
 public:
  void add(std::uint8_t code) {
    switch (code % 3) {
      case 0:
        ints_.push_back(std::make_unique<std::int32_t>(-7));
        list_.push_back(ListTarget::of(*ints_.back()));
        break;
      case 1:
        reals_.push_back(std::make_unique<double>(-7.0));
        list_.push_back(ListTarget::of(*reals_.back()));
        break;
      default: {
        const std::size_t len = (code / 3) % 32;
        texts_.push_back(std::make_unique<char[]>(len));
        std::memset(texts_.back().get(), '#', len);
        list_.push_back(ListTarget::of(std::span<char>(texts_.back().get(), len)));
        break;
      }
    }
  }
  std::span<const ListTarget> list() const { return list_; }

 private:
  std::vector<ListTarget> list_;
  std::vector<std::unique_ptr<std::int32_t>> ints_;
  std::vector<std::unique_ptr<double>> reals_;
  std::vector<std::unique_ptr<char[]>> texts_;
};

void check_result(const ListResult& r, std::size_t targets) {
  KELM_FUZZ_CHECK(r.status == platform::kStatusOk || r.status == platform::kStatusEof ||
                  r.status == platform::kStatusBadValue || r.status == platform::kStatusIoError);
  KELM_FUZZ_CHECK(r.assigned >= 0 && static_cast<std::size_t>(r.assigned) <= targets);
}

Targets make_targets(ByteReader& header) {
  Targets t;
  const unsigned n = header.pick(kMaxTargets + 1);
  for (unsigned k = 0; k < n; ++k) t.add(header.byte());
  return t;
}

// Two reads of an internal text, the second from where the first stopped.
void read_text(ByteReader& header, platform::ListOptions options, std::string_view text) {
  std::string_view rest = text;
  for (int pass = 0; pass < 2; ++pass) {
    Targets t = make_targets(header);
    std::size_t consumed = 0;
    const ListResult r = platform::read_list_text(rest, t.list(), &consumed, options);
    check_result(r, t.list().size());
    KELM_FUZZ_CHECK(r.status != platform::kStatusIoError);
    KELM_FUZZ_CHECK(consumed <= rest.size());
    rest.remove_prefix(consumed);
  }
}

// A script of reads on a unit.
void read_unit(int unit, ByteReader& header, platform::ListOptions options) {
  bool at_eof = false;
  const unsigned ops = header.pick(kMaxOps + 1);
  for (unsigned k = 0; k < ops; ++k) {
    switch (header.pick(3)) {
      case 0: {
        std::string line;
        const int status = platform::read_record(unit, line);
        KELM_FUZZ_CHECK(status == platform::kStatusOk || status == platform::kStatusEof);
        if (at_eof) KELM_FUZZ_CHECK(status == platform::kStatusEof);
        at_eof = status == platform::kStatusEof;
        break;
      }
      case 1: {
        char c = 'x';
        const int status = platform::read_char(unit, c);
        KELM_FUZZ_CHECK(status == platform::kStatusOk || status == platform::kStatusEol ||
                        status == platform::kStatusEof);
        if (status == platform::kStatusEol) KELM_FUZZ_CHECK(c == ' ');
        if (at_eof) KELM_FUZZ_CHECK(status == platform::kStatusEof);
        at_eof = status == platform::kStatusEof;
        break;
      }
      default: {
        Targets t = make_targets(header);
        const ListResult r = platform::read_list(unit, t.list(), options);
        check_result(r, t.list().size());
        if (at_eof) KELM_FUZZ_CHECK(r.status == platform::kStatusEof);
        if (r.status == platform::kStatusEof) at_eof = true;
        break;
      }
    }
  }
}

// The free-format writer's numbers read back: an integer exactly, a real to its 16 digits.
void write_and_read_back(ByteReader& header) {
  std::uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = (bits << 8) | header.byte();
  double x = 0.0;
  std::memcpy(&x, &bits, sizeof x);
  const auto i = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));

  std::int32_t ri = 0;
  const ListTarget ti = ListTarget::of(ri);
  const std::string itext = platform::list_int(i);
  const ListResult r1 = platform::read_list_text(itext, std::span<const ListTarget>(&ti, 1));
  KELM_FUZZ_CHECK(r1.status == 0 && r1.assigned == 1 && ri == i);

  // Near the largest real its 16-digit text rounds up beyond the range, which the reader
  // rightly refuses.
  if (std::isfinite(x) && std::fabs(x) < 1.0e308) {
    double rx = 0.0;
    const ListTarget tx = ListTarget::of(rx);
    const std::string xtext = platform::list_real(x);
    const ListResult r2 = platform::read_list_text(xtext, std::span<const ListTarget>(&tx, 1));
    KELM_FUZZ_CHECK(r2.status == 0 && r2.assigned == 1);
    KELM_FUZZ_CHECK(std::fabs(rx - x) <= 1.0e-15 * std::fabs(x));
  }
}

// The text's lines, for the keyboard (a last line without its end included).
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

void listio_entry(Bytes input) {
  const Bytes head = input.first(input.size() < kHeaderSize ? input.size() : kHeaderSize);
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + head.size(),
                              input.size() - head.size());
  const std::vector<std::uint8_t> padded = [&] {
    std::vector<std::uint8_t> h(head.begin(), head.end());
    h.resize(kHeaderSize, 0);
    return h;
  }();

  (void)run_guarded([&] {
    ByteReader header{Bytes(padded)};
    const std::uint8_t mode = header.byte();
    platform::ListOptions options;
    options.slash_in_words = (mode & 4) != 0;
    if ((mode & 1) == 0) {
      read_text(header, options, text);
    } else if ((mode & 2) != 0) {
      set_keyboard_lines(lines_of(text));
      read_unit(platform::kKeyboard, header, options);
    } else {
      write_file("list.dat", text);
      std::string name = "list.dat";
      KELM_FUZZ_CHECK(platform::open_input(platform::kInputUnit, name) == 0);
      read_unit(platform::kInputUnit, header, options);
      platform::close_unit(platform::kInputUnit);
    }
    ByteReader numbers{Bytes(padded).subspan(kHeaderSize - 8)};
    write_and_read_back(numbers);
  });
}

}  // namespace kelm::fuzz
