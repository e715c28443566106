#include "Atomicfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A hidden name beside the target that nobody else holds: created with
// O_EXCL, so a file or link somebody left under that name is never opened.
int CreateTemporary(int folderFd, const std::string& name, mode_t mode, std::string& temp) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // No randomness to be had: the attempt number still tells names apart.
      random[0] = static_cast<std::uint8_t>(attempt);
    }
    temp = "." + name + ".";
    for (std::uint8_t r : random) temp += Digits[r % (sizeof Digits - 1)];
    const int fd =
        openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

TReplaceResult ReplaceFileAt(int folderFd, const std::string& name, std::string_view content,
                             const TReplaceAttributes& attributes) {
  std::string temp;
  const int fd = CreateTemporary(folderFd, name, attributes.Exact ? 0600 : attributes.Mode, temp);
  if (fd < 0) return TReplaceResult::Failed;
  // The owner first: a change of owner clears the set-id bits that the mode
  // then puts back.
  struct stat mine;
  bool kept = fstat(fd, &mine) == 0;
  const bool newOwner =
      attributes.Owner != static_cast<uid_t>(-1) && attributes.Owner != mine.st_uid;
  const bool newGroup =
      attributes.Group != static_cast<gid_t>(-1) && attributes.Group != mine.st_gid;
  if (kept && (newOwner || newGroup)) kept = fchown(fd, attributes.Owner, attributes.Group) == 0;
  if (kept && attributes.Exact) kept = fchmod(fd, attributes.Mode) == 0;
  if (!kept) {
    close(fd);
    unlinkat(folderFd, temp.c_str(), 0);
    return TReplaceResult::AttributesRefused;
  }
  bool ok = WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0;
  if (!ok) {
    unlinkat(folderFd, temp.c_str(), 0);
    return TReplaceResult::Failed;
  }
  return TReplaceResult::Replaced;
}

TReplaceResult ReplaceFile(const std::string& path, std::string_view content,
                           const TReplaceAttributes& attributes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return TReplaceResult::Failed;
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return TReplaceResult::Failed;
  const TReplaceResult result = ReplaceFileAt(folderFd, name, content, attributes);
  close(folderFd);
  return result;
}
