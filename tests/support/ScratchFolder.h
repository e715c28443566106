#pragma once
// A fresh folder of the test's own below the temporary folder, removed with
// everything in it afterwards, also where the test took write rights away.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TScratchFolder {
 public:
  explicit TScratchFolder(
      const std::string& prefix = "zorfel",
      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
  }
  ~TScratchFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    ::chmod(Path.c_str(), 0700);
    for (fs::recursive_directory_iterator
             it(Path, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(Path, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  std::string File(const std::string& relative) const { return (Path / relative).string(); }

  // Writes a file below the folder, making the folders on the way; returns
  // its path.
  std::string Put(const std::string& relative, std::string_view bytes) const {
    const std::filesystem::path path = Path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
  }
  std::string Put(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    return Put(relative,
               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string Put(const std::string& relative, const char* text) const {
    return Put(relative, std::string_view(text));
  }
  std::string Put(const std::string& relative, const std::string& text) const {
    return Put(relative, std::string_view(text));
  }
  // Makes a named pipe below the folder that nobody writes into; returns its
  // path.
  std::string Pipe(const std::string& relative) const {
    const std::filesystem::path path = Path / relative;
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + path.string());
    return path.string();
  }

  std::filesystem::path Path;
};
