// Unnamed temporary files in TMPDIR or /tmp (temporary.h).

#include "platform/temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kelm::platform {

namespace {

// An unnamed file in `folder`, or -1.
int open_in(const std::string& folder) {
#if defined(O_TMPFILE)
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // A file system without unnamed files: a name that nobody can guess, removed at once.
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += "kelm-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.c_str());
  return named;
}

// The folder that TMPDIR names, when it is set, not empty and a folder; else empty.
std::string folder_of_tmpdir() {
  const char* const named = std::getenv("TMPDIR");
  if (named == nullptr || *named == '\0') return {};
  struct stat info {};
  if (::stat(named, &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return named;
}

}  // namespace

int open_temporary_file() {
  const std::string tmpdir = folder_of_tmpdir();
  if (!tmpdir.empty()) {
    const int fd = open_in(tmpdir);
    if (fd >= 0) return fd;
  }
  return open_in("/tmp");
}

}  // namespace kelm::platform
