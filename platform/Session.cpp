#include "Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "Diagnostics.h"

namespace {

std::mutex ReportLock;
std::set<std::string> Reported;

std::string Refuse(const std::string& folder, const char* why) {
  std::lock_guard<std::mutex> lock(ReportLock);
  if (Reported.insert(folder).second)
    qCWarning(LogHandOff, "session folder %s refused: %s", folder.c_str(), why);
  return {};
}

// A folder of ours that nobody else can enter or change.
const char* PrivateFolderFault(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != geteuid()) return "owned by another user";
  if ((st.st_mode & 077) != 0) return "open to group or others";
  return nullptr;
}

}  // namespace

std::string SessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  struct stat st;
  if (runtime != nullptr && runtime[0] == '/') {
    std::string base = runtime;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The user's own setting may be a symlink; the folder we make in it may not.
    if (stat(base.c_str(), &st) != 0) return Refuse(base, "missing");
    if (const char* fault = PrivateFolderFault(st)) return Refuse(base, fault);
    folder = base + "/zorfel";
  } else {
    // Without a runtime folder the session lives in /tmp. Another user may
    // have taken the name first (/tmp is shared): the ownership check below
    // then refuses it rather than trusting it.
    folder = "/tmp/zorfel-" + std::to_string(geteuid());
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Refuse(folder, "cannot be made");
  if (lstat(folder.c_str(), &st) != 0) return Refuse(folder, "missing");
  if (S_ISLNK(st.st_mode)) return Refuse(folder, "a symbolic link");
  if (const char* fault = PrivateFolderFault(st)) return Refuse(folder, fault);
  return folder;
}

int OpenOwnFile(const std::string& path, int flags, mode_t mode) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}
