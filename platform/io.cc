// Channels and files: the console with carriage control, the keyboard, read-only input files
// and output files with CR LF line ends.

#include "platform/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "platform/console_hooks.h"
#include "platform/io_internal.h"
#include "platform/process.h"

namespace kelm::platform {

namespace {

struct Unit {
  std::FILE* file = nullptr;
  bool output = false;
  bool write_failed = false;
  bool kept = false;         // an existing file opened without emptying it, not emptied since
  bool first_record = true;  // no record of the input file has been read yet
  std::string name;
  detail::InputCursor cursor;
};

std::map<int, std::unique_ptr<Unit>>& units() {
  static std::map<int, std::unique_ptr<Unit>> table;
  return table;
}

// The diagnostic for output that the system could not write to a file.
std::string write_failure(const Unit& entry) { return "kelm: cannot write to file " + entry.name; }

// The diagnostic for console output that standard output did not take.
constexpr const char* kConsoleWriteFailure = "kelm: cannot write to the console";

// Ends the run after a failed write to the file of `entry`; marks it so that the closing of
// the units at the end does not report it a second time.
[[noreturn]] void fail_write(Unit& entry) {
  entry.write_failed = true;
  fail_unchecked(write_failure(entry));
}

Unit* find_unit(int unit) {
  auto& table = units();
  auto it = table.find(unit);
  return it == table.end() ? nullptr : it->second.get();
}

// The console: standard output unless a test sink is installed. A line's end waits until the
// next line is written, so the cursor stays behind the last text written.
struct Console {
  ConsoleSink sink = nullptr;
  bool pending = false;  // a line has been started and its end not yet emitted
  // Standard output refused some of the console's bytes (no space, a limit on file sizes, an
  // error of the device, a pipe closed while SIGPIPE is ignored). The run goes on, since the
  // report does not depend on the console, and its ending tells of the loss once.
  bool lost = false;
};

Console& console() {
  static Console state;
  return state;
}

// Every byte of the console passes here and through console_flush. A failed write or flush is
// only marked: the stream drops the bytes it could not write, and the next ones are tried as
// usual (a file-size limit refuses all of them, a pipe or a terminal may take them again).
void console_put(std::string_view bytes) {
  Console& con = console();
  if (con.sink != nullptr) {
    con.sink(bytes);
  } else if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    con.lost = true;
  }
}

void console_flush() {
  Console& con = console();
  if (con.sink == nullptr && std::fflush(stdout) != 0) con.lost = true;
}

// The keyboard: standard input unless a test source is installed.
struct Keyboard {
  KeyboardSource source = nullptr;
  detail::InputCursor cursor;
};

Keyboard& keyboard() {
  static Keyboard state;
  return state;
}

// Reads one line of a file without its end: LF or CR LF, and a last line without an end.
int read_file_line(std::FILE* file, std::string& line) {
  line.clear();
  int c = 0;
  bool any = false;
  while ((c = std::getc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (c == EOF) {
    if (std::ferror(file)) return kStatusIoError;
    if (!any) return kStatusEof;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return kStatusOk;
}

// Before the keyboard is read the prompt is made visible with the cursor behind it; the
// Enter that ends the typed line also ends that console line, so no line end is pending
// afterwards. When the keyboard input ends instead, no Enter ended the console line: it stays
// open, and the next line or the ending of the run ends it.
int read_keyboard_record(std::string& line) {
  console_flush();
  Console& con = console();
  const bool was_pending = con.pending;
  con.pending = false;
  Keyboard& kb = keyboard();
  int status = kStatusOk;
  if (kb.source != nullptr) {
    line.clear();
    status = kb.source(line) ? kStatusOk : kStatusEof;
  } else {
    status = read_file_line(stdin, line);
  }
  if (status != kStatusOk) con.pending = was_pending;
  return status;
}

std::string trim_trailing_blanks(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool reserved_unit(int unit) { return unit == kConsole || unit == kKeyboard; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How an opening treats the file: read it, create or empty it, or create it or keep it as it is.
enum class OpenMode { kRead, kReplace, kKeep };

// Opens the file of `path` for writing without emptying it: created when missing (`created`
// then true), otherwise opened as it is. Returns null when it cannot be opened.
std::FILE* open_kept(const std::string& path, bool& created) {
  created = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    // An existing file, or a symbolic link (whose missing target is then created).
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) return nullptr;
  // "w" on an open descriptor does not empty the file.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

int open_unit(int unit, std::string& name, OpenMode mode, bool* created = nullptr) {
  if (reserved_unit(unit)) return kStatusOpenFailed;
  close_unit(unit);
  if (is_blank(name)) name = ask_file_name(unit);
  const std::string path = trim_trailing_blanks(name);
  if (path.find('\0') != std::string::npos) return kStatusOpenFailed;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return kStatusOpenFailed;
  const bool output = mode != OpenMode::kRead;
  bool made = false;
  std::FILE* file = mode == OpenMode::kKeep ? open_kept(path, made)
                                            : std::fopen(path.c_str(), output ? "wb" : "rb");
  if (file == nullptr) return kStatusOpenFailed;
  if (created != nullptr) *created = made;
  auto entry = std::make_unique<Unit>();
  entry->file = file;
  entry->output = output;
  entry->kept = mode == OpenMode::kKeep && !made;
  entry->name = path;
  units()[unit] = std::move(entry);
  return kStatusOk;
}

}  // namespace

std::string ask_file_name(int unit) {
  for (;;) {
    write_record(kConsole, " Please enter file name");
    write_record(kConsole, "  UNIT " + std::to_string(unit) + ":");
    std::string line;
    if (!read_keyboard_line(line)) {
      fail_unchecked("kelm: keyboard input ended at the file name request");
    }
    if (!is_blank(line)) return line;
  }
}

int open_input(int unit, std::string& name) { return open_unit(unit, name, OpenMode::kRead); }

int open_output(int unit, std::string& name) { return open_unit(unit, name, OpenMode::kReplace); }

int open_output_kept(int unit, std::string& name, bool& created) {
  created = false;
  return open_unit(unit, name, OpenMode::kKeep, &created);
}

int empty_output(int unit) {
  Unit* entry = find_unit(unit);
  if (entry == nullptr || !entry->output) return kStatusNotOpen;
  if (std::fflush(entry->file) != 0) return kStatusIoError;
  const int fd = ::fileno(entry->file);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return kStatusIoError;
  if (!S_ISREG(info.st_mode)) {
    entry->kept = false;
    return kStatusOk;
  }
  if (::ftruncate(fd, 0) != 0 || std::fseek(entry->file, 0, SEEK_SET) != 0) return kStatusIoError;
  entry->kept = false;
  return kStatusOk;
}

bool same_file(std::string_view a, std::string_view b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(std::filesystem::path(trim_trailing_blanks(a)),
                                                std::filesystem::path(trim_trailing_blanks(b)),
                                                ec);
  return !ec && same;
}

bool names_open_file(int unit, std::string_view name) {
  const Unit* entry = find_unit(unit);
  const std::string path = trim_trailing_blanks(name);
  if (entry == nullptr || path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat open_info {};
  struct stat named_info {};
  if (::fstat(::fileno(entry->file), &open_info) != 0 || ::stat(path.c_str(), &named_info) != 0) {
    return false;
  }
  return open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

bool is_open(int unit) { return reserved_unit(unit) || find_unit(unit) != nullptr; }

void close_unit(int unit) {
  auto& table = units();
  auto it = table.find(unit);
  if (it == table.end()) return;
  std::unique_ptr<Unit> entry = std::move(it->second);
  table.erase(it);
  const bool closed = std::fclose(entry->file) == 0;
  if (entry->output && !closed && !entry->write_failed) fail_write(*entry);
}

void write_record(int unit, std::string_view record) {
  // A side-by-side task's records wait in its task output for the replay in task order.
  if (detail::keep_record(unit, record)) return;
  if (unit == kConsole) {
    Console& con = console();
    const char control = record.empty() ? ' ' : record.front();
    std::string out;
    switch (control) {
      case '+':
        if (con.pending) out += '\r';
        break;
      case '0':
        if (con.pending) out += '\n';
        out += '\n';
        break;
      case '1':
        if (con.pending) out += '\n';
        out += '\f';
        break;
      default:
        if (con.pending) out += '\n';
        break;
    }
    if (!record.empty()) out += detail::shown_on_console(record.substr(1));
    con.pending = true;
    console_put(out);
    console_flush();
    return;
  }
  Unit* entry = find_unit(unit);
  // An existing file kept as it was receives nothing until it is emptied.
  if (entry == nullptr || !entry->output || entry->write_failed || entry->kept) return;
  const bool ok = std::fwrite(record.data(), 1, record.size(), entry->file) == record.size() &&
                  std::fwrite("\r\n", 1, 2, entry->file) == 2;
  if (!ok) fail_write(*entry);
}

int read_record(int unit, std::string& line) {
  detail::InputCursor* cur = detail::input_cursor(unit);
  if (cur == nullptr) return kStatusNotOpen;
  if (!cur->in_record) {
    const int status = detail::load_record(unit);
    if (status != kStatusOk) return status;
  }
  line = cur->pos < cur->record.size() ? cur->record.substr(cur->pos) : std::string();
  cur->in_record = false;
  return kStatusOk;
}

int read_char(int unit, char& c) {
  detail::InputCursor* cur = detail::input_cursor(unit);
  if (cur == nullptr) return kStatusNotOpen;
  if (!cur->in_record) {
    const int status = detail::load_record(unit);
    if (status != kStatusOk) return status;
  }
  if (cur->pos < cur->record.size()) {
    c = cur->record[cur->pos++];
    return kStatusOk;
  }
  c = ' ';
  cur->in_record = false;
  return kStatusEol;
}

bool read_keyboard_line(std::string& line) { return read_record(kKeyboard, line) == kStatusOk; }

void flush_all() {
  for (auto& [number, entry] : units()) {
    if (entry->output && std::fflush(entry->file) != 0 && !entry->write_failed) {
      fail_write(*entry);
    }
  }
  console_flush();
}

void set_console_sink(ConsoleSink sink) {
  console_flush();
  console().sink = sink;
}

void set_keyboard_source(KeyboardSource source) {
  keyboard().source = source;
  keyboard().cursor = detail::InputCursor{};
}

void reset_console() {
  console().pending = false;
  console().lost = false;
}

namespace detail {

std::string shown_on_console(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto continuation = [&](std::size_t k) {
    return k < text.size() && byte(k) >= 0x80 && byte(k) <= 0xBF;
  };
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = byte(k);
    if (c < 0x80) {
      shown += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
      continue;
    }
    // A UTF-8 sequence is passed whole, except the two bytes of a C1 control (U+0080 to
    // U+009F). A byte outside any sequence (another encoding) is passed unless it is one of
    // the C1 controls 0x80 to 0x9F of the 8-bit encodings.
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    bool sequence = n > 0;
    for (std::size_t j = 1; sequence && j < n; ++j) sequence = continuation(k + j);
    if (sequence) {
      if (c == 0xC2 && byte(k + 1) <= 0x9F) {
        shown += '?';
      } else {
        shown.append(text.substr(k, n));
      }
      k += n - 1;
    } else {
      shown += c <= 0x9F ? '?' : static_cast<char>(c);
    }
  }
  return shown;
}

InputCursor* input_cursor(int unit) {
  if (unit == kKeyboard) return &keyboard().cursor;
  Unit* entry = find_unit(unit);
  if (entry == nullptr || entry->output) return nullptr;
  return &entry->cursor;
}

int load_record(int unit) {
  InputCursor* cur = input_cursor(unit);
  if (cur == nullptr) return kStatusNotOpen;
  cur->in_record = false;
  cur->pos = 0;
  int status = kStatusOk;
  if (unit == kKeyboard) {
    status = read_keyboard_record(cur->record);
  } else {
    Unit* entry = find_unit(unit);
    status = read_file_line(entry->file, cur->record);
    // A UTF-8 byte-order mark, which some editors put at the very start of a text file, is no
    // part of the first line.
    if (status == kStatusOk && entry->first_record && cur->record.starts_with(kByteOrderMark)) {
      cur->record.erase(0, kByteOrderMark.size());
    }
    entry->first_record = false;
  }
  if (status != kStatusOk) {
    cur->record.clear();
    return status;
  }
  cur->in_record = true;
  return kStatusOk;
}

void finish_console_line() {
  Console& con = console();
  if (con.pending) {
    console_put("\n");
    con.pending = false;
  }
  console_flush();
}

bool console_all_written() {
  Console& con = console();
  // With a test sink installed, standard output is no part of the console.
  const bool flushed = std::fflush(stdout) == 0 || con.sink != nullptr;
  const bool written = flushed && !con.lost;
  con.lost = false;
  if (!written) std::fprintf(stderr, "%s\n", kConsoleWriteFailure);
  return written;
}

bool close_all_units() {
  bool all_written = true;
  auto& table = units();
  while (!table.empty()) {
    auto it = table.begin();
    std::unique_ptr<Unit> entry = std::move(it->second);
    table.erase(it);
    const bool closed = std::fclose(entry->file) == 0;
    if (entry->output && (!closed || entry->write_failed)) {
      if (!entry->write_failed) {
        std::fprintf(stderr, "%s\n", shown_on_console(write_failure(*entry)).c_str());
      }
      all_written = false;
    }
  }
  return all_written;
}

}  // namespace detail

}  // namespace kelm::platform
