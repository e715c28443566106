// Linked into every test and benchmark program. Before main runs, the process
// gets a fresh mode-0700 folder of its own below /tmp; the session folder
// (XDG_RUNTIME_DIR) is that folder and the home folder lies in it, with the
// XDG base folders left to follow the home. Programs that run side by side
// (ctest -j, a second build folder's suite, a benchmark) then never meet each
// other's windows, clipboard or files, and nothing lands in the home of the
// user who runs them. Helper processes inherit the folders. A test that must
// know its session folder, or wants a second one, still sets it with
// TSessionDir.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ScratchFolder.h"

namespace {

class TProcessFolders {
 public:
  TProcessFolders() {
    try {
      // Under /tmp whatever TMPDIR says: socket paths have little room.
      Root = std::make_unique<TScratchFolder>("zorfel-run", "/tmp");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot make a folder of this process's own below /tmp: %s\n", e.what());
      std::_Exit(1);
    }
    const std::string root = Root->Path.string();
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* base :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      ::unsetenv(base);
  }
  ~TProcessFolders() {
    // A forked child that ends through exit() leaves its parent's folder be.
    if (::getpid() != Owner) (void)Root.release();
  }
  TProcessFolders(const TProcessFolders&) = delete;
  TProcessFolders& operator=(const TProcessFolders&) = delete;

 private:
  const pid_t Owner = ::getpid();
  std::unique_ptr<TScratchFolder> Root;
};

const TProcessFolders Folders;

}  // namespace
