// The scratch file: an unnamed temporary file that the system removes when it is closed.

#include "platform/scratch.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/temporary.h"

namespace kelm::platform {

namespace {

std::FILE* g_scratch = nullptr;
bool g_writing = true;  // the last operation was a write (a read must reposition first)

std::FILE* scratch_file(const char* operation) {
  if (g_scratch == nullptr) {
    fail_unchecked(std::string("kelm: scratch file ") + operation +
                   " without an open scratch file");
  }
  return g_scratch;
}

}  // namespace

void scratch_open() {
  scratch_close();
  // Made without a name in the file system (or with a name removed at once), in TMPDIR or
  // /tmp, so nobody can guess it or create it in advance; the system removes it when it is
  // closed or when the process ends.
  const int fd = open_temporary_file();
  if (fd >= 0) {
    g_scratch = ::fdopen(fd, "w+b");
    if (g_scratch == nullptr) ::close(fd);
  }
  if (g_scratch == nullptr) fail_unchecked("kelm: the scratch file cannot be created");
  g_writing = true;
}

void scratch_write(const double* values, std::size_t n) {
  std::FILE* file = scratch_file("write");
  if (!g_writing) {
    if (std::fseek(file, 0, SEEK_CUR) != 0)
      fail_unchecked("kelm: the scratch file cannot be written");
    g_writing = true;
  }
  if (n > 0 && std::fwrite(values, sizeof(double), n, file) != n) {
    fail_unchecked("kelm: the scratch file cannot be written");
  }
}

void scratch_rewind() {
  std::FILE* file = scratch_file("rewind");
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    fail_unchecked("kelm: the scratch file cannot be rewound");
  }
  g_writing = false;
}

void scratch_read(double* values, std::size_t n) {
  std::FILE* file = scratch_file("read");
  if (g_writing) {
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_CUR) != 0) {
      fail_unchecked("kelm: the scratch file cannot be read");
    }
    g_writing = false;
  }
  if (n > 0 && std::fread(values, sizeof(double), n, file) != n) {
    fail_unchecked("kelm: the scratch file cannot be read");
  }
}

void scratch_close() {
  if (g_scratch == nullptr) return;
  std::FILE* file = g_scratch;
  g_scratch = nullptr;
  std::fclose(file);
}

}  // namespace kelm::platform
