#pragma once
// A scratch folder standing in for the host's: the program file is "Zorfel"
// in it, so whatever the engines keep beside the host lands there. Removed
// with everything in it afterwards.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Sysutils.h"

class TProgramFolder {
 public:
  explicit TProgramFolder(const std::string& prefix = "zorfel") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
    SetProgramFileNameForTesting(Path + "/Zorfel");
  }
  ~TProgramFolder() {
    SetProgramFileNameForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;

  // Writes `text` to a file below the folder, making the folders on the way.
  std::string Put(const std::string& relative, const std::string& text) const {
    const std::filesystem::path path = std::filesystem::path(Path) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::string Path;
};
