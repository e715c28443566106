#pragma once
// A session folder of the test's own: XDG_RUNTIME_DIR points at a fresh
// mode-0700 temp folder for the test's lifetime, so tests running side by
// side never see each other's windows or clipboard. Helper processes started
// meanwhile inherit it.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

class TSessionDir {
 public:
  TSessionDir() {
    if (const char* old = getenv("XDG_RUNTIME_DIR")) Saved = old;
    std::string pattern = "/tmp/zorfel-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
    setenv("XDG_RUNTIME_DIR", Path.c_str(), 1);
  }
  ~TSessionDir() {
    if (Saved)
      setenv("XDG_RUNTIME_DIR", Saved->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TSessionDir(const TSessionDir&) = delete;
  TSessionDir& operator=(const TSessionDir&) = delete;

  // The folder the endpoints and the clipboard live in.
  std::string Session() const { return Path + "/zorfel"; }

  std::string Path;

 private:
  std::optional<std::string> Saved;
};
