// Shared helpers of the fuzzing entries: work folder, caught endings, silent console, scripted
// keyboard.

#include "fuzz/harness_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>

#include "platform/console_hooks.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "rotation/modrotation_testing.h"

namespace kelm::fuzz {

namespace {

// Thrown by the end hook: the run ended with this status after its files were closed.
struct RunEnded {
  int status;
};

// Installed as the end hook, so an ending inside a body unwinds to run_guarded's catch instead of
// ending the process.
[[noreturn]] void throw_ending(int status) { throw RunEnded{status}; }

// The console sink drops every text, so the runs print nothing.
void discard_console(std::string_view) {}

// A function-local static, so the queue exists on first use; set_keyboard_lines fills it,
// scripted_keyboard drains it, and run_guarded clears it after each body.
std::deque<std::string>& keyboard_lines() {
  static std::deque<std::string> lines;
  return lines;
}

// The keyboard source hands out the queued lines front first; returning false once the queue is
// empty stands for the end of keyboard input.
bool scripted_keyboard(std::string& line) {
  auto& lines = keyboard_lines();
  if (lines.empty()) return false;
  line = std::move(lines.front());
  lines.pop_front();
  return true;
}

// Registered with atexit by work_dir; the error code keeps a failed removal from throwing at exit.
void remove_work_dir() {
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
}

// Makes the work folder the working directory for the life of the object, then returns to the
// one before (the fuzzer reads its corpora by names relative to that one).
class InWorkDir {
 public:
  // The previous directory is opened as a descriptor before the chdir, so that fchdir can return
  // to it; a failed open or chdir aborts.
  InWorkDir() : previous_(open(".", O_RDONLY | O_DIRECTORY)) {
    KELM_FUZZ_CHECK(previous_ >= 0 && chdir(work_dir().c_str()) == 0);
  }
  ~InWorkDir() {
    KELM_FUZZ_CHECK(fchdir(previous_) == 0);
    close(previous_);
  }
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;

 private:
  int previous_;
};

}  // namespace

const std::string& work_dir() {
  // Never destroyed: the removal at exit runs after the destructors of function statics.
  static const std::string& dir = *new std::string([] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kelm-fuzz-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs this writable, NUL-terminated
    // copy of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::fprintf(stderr, "kelm fuzz: cannot create a work folder: %s\n", std::strerror(errno));
      std::abort();
    }
    std::string made(buf.data());
    // Registered once, only after the folder exists, since the lambda runs once for the static.
    std::atexit(remove_work_dir);
    return made;
  }());
  return dir;
}

void write_file(const std::string& name, std::string_view bytes) {
  const std::string path = work_dir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  KELM_FUZZ_CHECK(f != nullptr);
  // An empty text skips fwrite, and the file is still created empty; fclose is checked too, since
  // buffered bytes are written there.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  KELM_FUZZ_CHECK(std::fclose(f) == 0 && ok);
}

void remove_work_files_except(std::initializer_list<std::string_view> keep) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  // Paths are gathered first and removed after the loop, so the folder does not change while it is
  // iterated; errors are ignored through ec.
  for (const auto& entry : std::filesystem::directory_iterator(work_dir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) std::filesystem::remove_all(path, ec);
}

void set_keyboard_lines(std::vector<std::string> lines) {
  keyboard_lines().assign(std::make_move_iterator(lines.begin()),
                          std::make_move_iterator(lines.end()));
}

Ending run_guarded(void (*body)(void*), void* context) {
  // Hooks are installed again and the console and rotation state reset for every body, so one
  // input's state cannot carry into the next.
  const InWorkDir in_work_dir;
  platform::set_end_hook(throw_ending);
  platform::set_console_sink(discard_console);
  platform::set_keyboard_source(scripted_keyboard);
  platform::reset_console();
  rotation::for_tests::reset_rotation_state();

  Ending ending;
  try {
    body(context);
  } catch (const RunEnded& e) {
    ending.inside = true;
    ending.status = e.status;
  }
  // Close whatever the body left open the way every ending does.
  try {
    // The hook throws here too; that throw is swallowed, and ending keeps the body's status, which
    // stays 0 when the body returned normally.
    platform::end_process(platform::kExitSuccess);
  } catch (const RunEnded&) {
  }
  // Lines the body did not read are dropped, so they cannot answer the next input's prompts.
  keyboard_lines().clear();
  KELM_FUZZ_CHECK(ending.status == platform::kExitSuccess ||
                  ending.status == platform::kExitFailed ||
                  ending.status == platform::kExitUnchecked);
  return ending;
}

bool sizes_within_caps(const std::string& data_name) {
  std::string name = data_name;
  if (platform::open_input(platform::kInputUnit, name) != platform::kStatusOk) return true;
  std::int32_t ncases = 0;
  std::int32_t nvar = 0;
  const platform::ListResult r = platform::read_list(
      platform::kInputUnit, {platform::ListTarget::of(ncases), platform::ListTarget::of(nvar)});
  // The unit is closed before the status is tested, so it is free again for the header read. For
  // example, a first line "3000 5" exceeds kMaxCases and is passed over.
  platform::close_unit(platform::kInputUnit);
  if (r.status != platform::kStatusOk) return true;
  return nvar <= kMaxVariables && ncases <= kMaxCases;
}

void split_at_marker(std::string_view text,
                     std::string_view marker,
                     std::string_view& first,
                     std::string_view& second) {
  std::size_t start = 0;
  // Testing start <= size also looks at the empty line after a final newline. For example,
  // "a\n%%KEYBOARD%%\r\nb" gives first "a\n" and second "b", since a CR before the newline is
  // dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, line_end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == marker) {
      first = text.substr(0, start);
      second = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      return;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  first = text;
  second = {};
}

}  // namespace kelm::fuzz
