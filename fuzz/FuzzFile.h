#pragma once
// The parsers read files, so each fuzz input is written to a file first, in
// a folder of this process's own below $TMPDIR. libFuzzer often ends the
// process without running exit handlers, so run.sh points TMPDIR at a
// scratch folder (on tmpfs where there is one) that it removes itself.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzzfile {

inline const char* Folder() {
  // Plain storage: the clean-up at exit must not outlive a string object.
  static char folder[4096];
  if (!folder[0]) {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) base = tmp;
    const std::string pattern = base + "/zorfel-fuzz-XXXXXX";
    if (pattern.size() >= sizeof folder) std::abort();
    std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
    if (!mkdtemp(folder)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return folder;
}

inline std::string Path(const std::string& name) { return std::string(Folder()) + "/" + name; }

// Writes the bytes to the named file in the folder and returns its path.
inline std::string Write(const std::string& name, const std::uint8_t* data, std::size_t size,
                         const std::uint8_t* prefix = nullptr, std::size_t prefixSize = 0) {
  const std::string path = Path(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (prefixSize && std::fwrite(prefix, 1, prefixSize, f) != prefixSize) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path;
}

}  // namespace fuzzfile
