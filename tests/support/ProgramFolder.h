#pragma once
// A scratch folder standing in for the host's: the program file is "Zorfel"
// in it, so whatever the engines keep beside the host lands there.
#include <string>

#include "ScratchFolder.h"
#include "Sysutils.h"

class TProgramFolder {
 public:
  explicit TProgramFolder(const std::string& prefix = "zorfel")
      : Scratch(prefix), Path(Scratch.Path.string()) {
    SetProgramFileNameForTesting(Path + "/Zorfel");
  }
  ~TProgramFolder() { SetProgramFileNameForTesting(""); }
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;

  // Writes `text` to a file below the folder, making the folders on the way.
  std::string Put(const std::string& relative, const std::string& text) const {
    return Scratch.Put(relative, text);
  }
  std::string Pipe(const std::string& relative) const { return Scratch.Pipe(relative); }

 private:
  TScratchFolder Scratch;

 public:
  const std::string Path;
};
