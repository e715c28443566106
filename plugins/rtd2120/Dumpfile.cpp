#include "Dumpfile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Atomicfile.h"

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// Creates every missing folder of an absolute path with mode 0700.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DriveRootFolder() {
  // The cache base must be absolute; a relative one is ignored, as the base
  // directory rules ask.
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    base = home + "/.cache";
  }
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
