#pragma once

// What the entries share: a private work folder for the files a run opens, the catching of
// run endings, a silent console and a scripted keyboard, and a reader of the input's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzz/harness.h"

namespace kelm::fuzz {

// Aborts with a message when a property of the program does not hold.
#define KELM_FUZZ_CHECK(cond)                                                                 \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)

// The process's work folder (made on first use under TMPDIR or /tmp, removed at exit). It is
// the working directory while a guarded body runs, so the runs open their files by plain names.
const std::string& work_dir();

// Creates (or replaces) a file of the work folder with exactly these bytes.
void write_file(const std::string& name, std::string_view bytes);

// Removes every file of the work folder but the ones named.
void remove_work_files_except(std::initializer_list<std::string_view> keep);

// Lines that the keyboard gives, in order, before its input ends. Cleared by run_guarded.
void set_keyboard_lines(std::vector<std::string> lines);

// How a guarded body ended.
struct Ending {
  bool inside = false;  // the body ended the run through platform::end_process
  int status = 0;       // that ending's exit status
};

// Runs body with the console silenced and the keyboard scripted. An ending of the run inside
// body is caught; whatever body leaves open (units, the scratch file) is then closed through
// the same ending, so the next input starts from closed files. The exit status is always
// 0, 1 or 2.
Ending run_guarded(void (*body)(void*), void* context);

template <class F>
Ending run_guarded(F&& body) {
  using Body = std::remove_reference_t<F>;
  return run_guarded([](void* c) { (*static_cast<Body*>(c))(); },
                     const_cast<void*>(static_cast<const void*>(&body)));
}

// Size caps of the entries that run stages on a data file, so that one input runs in
// milliseconds: more variables or (announced) cases than these are passed over.
inline constexpr std::int32_t kMaxVariables = 16;
inline constexpr std::int32_t kMaxCases = 2000;

// Inside a guarded body: whether the data file's first free-format read (Ncases and Nvar, read as
// the header reads them) stays within the caps; a file whose sizes cannot be read passes, since its
// run fails at once.
bool sizes_within_caps(const std::string& data_name);

// Takes the input apart, byte by byte from the front; past the end every byte is 0.
class ByteReader {
 public:
  explicit ByteReader(Bytes input) : input_(input) {}
  std::uint8_t byte() { return pos_ < input_.size() ? input_[pos_++] : 0; }
  // A value in [0, n) from one byte.
  unsigned pick(unsigned n) { return n == 0 ? 0 : byte() % n; }
  // The bytes not yet taken.
  std::string_view rest() const {
    const std::size_t k = pos_ < input_.size() ? pos_ : input_.size();
    return {reinterpret_cast<const char*>(input_.data()) + k, input_.size() - k};
  }

 private:
  Bytes input_;
  std::size_t pos_ = 0;
};

// Splits the text at the first line that is exactly `marker` (the marker line and its line end
// belong to neither part). Without such a line the whole text is the first part.
void split_at_marker(std::string_view text,
                     std::string_view marker,
                     std::string_view& first,
                     std::string_view& second);

}  // namespace kelm::fuzz
