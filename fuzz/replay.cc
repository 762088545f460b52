// Replays the fuzzing corpora: every file of <root>/corpus/<entry>/ (the seeds),
// <root>/coverage/<entry>/ (inputs that reach what the fuzzing reached) and
// <root>/regression/<entry>/ (inputs of faults found and fixed) is fed to the entry of that
// name, the way its fuzz target feeds an input. An input that crashes, hangs or breaks a checked
// property fails the run; the name of each input is written before it runs, so the last name shown
// is the culprit.
//
// Usage: kelm_fuzz_replay ROOT [ENTRY...]   (all entries of the corpora when none is named)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace fs = std::filesystem;

namespace {

// The folders of inputs, each with one subfolder per entry.
constexpr const char* kKinds[] = {"corpus", "coverage", "regression"};

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [ENTRY...]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  std::vector<std::string> entries(argv + 2, argv + argc);
  if (entries.empty()) {
    for (const char* kind : kKinds) {
      std::error_code ec;
      for (const auto& d : fs::directory_iterator(root / kind, ec)) {
        if (d.is_directory()) entries.push_back(d.path().filename().string());
      }
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  }

  int failed = 0;
  int replayed = 0;
  for (const std::string& name : entries) {
    const kelm::fuzz::Entry* entry = kelm::fuzz::find_entry(name);
    if (entry == nullptr) {
      std::printf("no entry named %s\n", name.c_str());
      ++failed;
      continue;
    }
    std::vector<fs::path> files;
    for (const char* kind : kKinds) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(root / kind / name, ec)) {
        if (f.is_regular_file()) files.push_back(f.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::printf("%s: %s\n", name.c_str(), file.lexically_relative(root).c_str());
      std::fflush(stdout);
      const std::vector<std::uint8_t> bytes = read_bytes(file);
      entry->run(kelm::fuzz::Bytes(bytes.data(), bytes.size()));
      ++replayed;
    }
  }
  std::printf("%d passed, %d failed\n", replayed, failed);
  return failed == 0 ? 0 : 1;
}
