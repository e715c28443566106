#pragma once
// A session folder the test knows: XDG_RUNTIME_DIR points at a fresh
// mode-0700 temp folder for the test's lifetime, which the test may look
// into or spoil. Helper processes started meanwhile inherit it. (Every test
// process already starts in a session folder of its own, ProcessFolders.cpp.)
#include <stdlib.h>

#include <optional>
#include <string>

#include "ScratchFolder.h"

class TSessionDir {
 public:
  TSessionDir() {
    if (const char* old = getenv("XDG_RUNTIME_DIR")) Saved = old;
    Path = Scratch.Path.string();
    setenv("XDG_RUNTIME_DIR", Path.c_str(), 1);
  }
  ~TSessionDir() {
    if (Saved)
      setenv("XDG_RUNTIME_DIR", Saved->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  TSessionDir(const TSessionDir&) = delete;
  TSessionDir& operator=(const TSessionDir&) = delete;

  // The folder the endpoints and the clipboard live in.
  std::string Session() const { return Path + "/zorfel"; }

 private:
  // Under /tmp whatever TMPDIR says: socket paths have little room.
  TScratchFolder Scratch{"zorfel-run", "/tmp"};

 public:
  std::string Path;

 private:
  std::optional<std::string> Saved;
};
