/*
 * Finds or creates the user's private cache folder and replaces files in it through ReplaceFile,
 * counting a write as done only when that reports the file replaced.
 */
#include "Dumpfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "Atomicfile.h"
#include "Sysutils.h"

namespace {

// Creates every missing folder of an absolute path with mode 0700.
bool MakeFolders(const std::string& path) {
  // Starting at index 1 skips the root slash; each prefix is made in turn, and the npos pass makes
  // the whole path.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // mkdir's EEXIST also covers a file, so a non-folder at the path fails here.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DriveRootFolder() {
  std::string base = XdgBaseFolder("XDG_CACHE_HOME", ".cache");
  if (base.empty()) return {};
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/Zorfel";
  return MakeFolders(folder) ? folder : std::string();
}

bool ReplaceDriveRootFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string folder = DriveRootFolder();
  if (folder.empty()) return false;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  return ReplaceFile(folder + "/" + name, content) == TReplaceResult::Replaced;
}
