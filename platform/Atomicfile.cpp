#include "Atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

// The temporary file of a replacement is locked (flock) by its writer for as
// long as it has a name: from before it is given one, or from right after
// it is created under one. A file under a temporary's name whose lock can be
// taken is therefore the leftover of a writer that died (a kill, a power
// cut) and may go; one whose lock is held belongs to a writer at work.
namespace {

constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t RandomLength = 8;

std::string TemporaryPrefix(const std::string& name) { return "." + name + "."; }

bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  return entry.size() == prefix.size() + RandomLength &&
         entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.find_first_not_of(Digits, prefix.size()) == std::string::npos;
}

std::string RandomTemporaryName(const std::string& name, int attempt) {
  std::uint8_t random[RandomLength] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // No randomness to be had: the attempt number still tells names apart.
    random[0] = static_cast<std::uint8_t>(attempt);
  }
  std::string temp = TemporaryPrefix(name);
  for (std::uint8_t r : random) temp += Digits[r % (sizeof Digits - 1)];
  return temp;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while `entry` in the folder is still the file open as fd.
bool StillNamed(int folderFd, const std::string& entry, int fd) {
  struct stat byName, byFd;
  return fstatat(folderFd, entry.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &byFd) == 0 && SameFile(byName, byFd);
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// False only when somebody else holds the lock. Where the file system keeps
// no locks at all, nobody can take one, a sweep included, and the file is
// written unlocked.
bool Lock(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return true;
  }
  return true;
}

// A hidden name beside the target that nobody else holds: created with
// O_EXCL, so a file or link somebody left under that name is never opened.
// Between the creation and the lock a sweep may take the file for a
// leftover; it removes one only while holding its lock, so a file whose
// lock we get and whose name still leads to it stays ours. One the sweep
// holds is left to it.
int CreateTemporary(int folderFd, const std::string& name, mode_t mode, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = RandomTemporaryName(name, attempt);
    const int fd =
        openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (Lock(fd) && StillNamed(folderFd, temp, fd)) return fd;
    close(fd);
  }
  return -1;
}

// A file without a name in the folder, where the file system has them: a
// writer killed before it is named leaves nothing behind. -1 where there
// are none. Nobody else can reach it to hold its lock.
int CreateUnnamed(int folderFd, mode_t mode) {
  const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  Lock(fd);
  return fd;
}

// Gives the unnamed file its temporary name; false where it cannot have one
// (no /proc to reach it through).
bool NameUnnamed(int folderFd, const std::string& name, int fd, std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = RandomTemporaryName(name, attempt);
    if (linkat(AT_FDCWD, self.c_str(), folderFd, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// A few tries where a list or value keeps growing between asking for its
// size and reading it.
constexpr int AttributeTries = 8;

// The names of the file's extended attributes; false where they cannot be
// listed. A file system without them (ENOTSUP) gives none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int attempt = 0; attempt < AttributeTries; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t n = flistxattr(fd, list.data(), list.size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      names.emplace_back(list.data() + at);
      at += names.back().size() + 1;
    }
    return true;
  }
  return false;
}

// The attribute's value; else the errno (ENODATA: the file has none).
int ReadAttribute(int fd, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < AttributeTries; ++attempt) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t n = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return errno;
    value.resize(static_cast<std::size_t>(n));
    return 0;
  }
  return ERANGE;
}

// Gives the file open as `to` the extended attributes of the one open as
// `from`, and takes away any it has that `from` lacks: a new file may come
// with a default ACL of the folder, or a label of the system, the old one
// never had. A value the new file already holds is left as it is, so a
// label every new file gets needs no right to set it. False where an
// attribute cannot be set or taken away.
bool CarryAttributes(int from, int to) {
  std::vector<std::string> wanted, present;
  if (!ListAttributes(from, wanted) || !ListAttributes(to, present)) return false;
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return false;
  }
  for (const std::string& name : wanted) {
    std::string value, current;
    const int error = ReadAttribute(from, name, value);
    if (error == ENODATA) continue;  // taken away since it was listed
    if (error != 0) return false;
    if (ReadAttribute(to, name, current) == 0 && current == value) continue;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

enum class TWriteResult { Replaced, Failed, AttributesRefused, NoUnnamedFile };

TWriteResult WriteReplacement(int folderFd, const std::string& name, std::string_view content,
                              const TReplaceAttributes& attributes, bool unnamed) {
  const mode_t mode = attributes.Exact ? 0600 : attributes.Mode;
  std::string temp;
  const int fd =
      unnamed ? CreateUnnamed(folderFd, mode) : CreateTemporary(folderFd, name, mode, temp);
  if (fd < 0) return unnamed ? TWriteResult::NoUnnamedFile : TWriteResult::Failed;
  // Removed while still locked, so that a sweep does not take it meanwhile.
  auto discard = [&] {
    if (!temp.empty()) unlinkat(folderFd, temp.c_str(), 0);
    close(fd);
  };
  // The owner first: a change of owner clears the set-id bits (and a
  // file capability) that the attributes and the mode then put back. The
  // mode last: an ACL set changes the mode bits it covers.
  struct stat mine;
  bool kept = fstat(fd, &mine) == 0;
  const bool newOwner =
      attributes.Owner != static_cast<uid_t>(-1) && attributes.Owner != mine.st_uid;
  const bool newGroup =
      attributes.Group != static_cast<gid_t>(-1) && attributes.Group != mine.st_gid;
  if (kept && (newOwner || newGroup)) kept = fchown(fd, attributes.Owner, attributes.Group) == 0;
  if (kept && attributes.AttributesOf >= 0) kept = CarryAttributes(attributes.AttributesOf, fd);
  if (kept && attributes.Exact) kept = fchmod(fd, attributes.Mode) == 0;
  if (!kept) {
    discard();
    return TWriteResult::AttributesRefused;
  }
  if (!WriteAll(fd, content) || fsync(fd) != 0) {
    discard();
    return TWriteResult::Failed;
  }
  if (unnamed && !NameUnnamed(folderFd, name, fd, temp)) {
    close(fd);
    return TWriteResult::NoUnnamedFile;
  }
  // Renamed while still locked, so no sweep can take it in between.
  if (renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) {
    discard();
    return TWriteResult::Failed;
  }
  // A failing close after the rename is ignored: fsync has already reported
  // what could be lost, and the target has already been replaced.
  close(fd);
  return TWriteResult::Replaced;
}

int OpenFolderOf(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return -1;
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

TReplaceResult ReplaceFileAt(int folderFd, const std::string& name, std::string_view content,
                             const TReplaceAttributes& attributes) {
  TWriteResult result = WriteReplacement(folderFd, name, content, attributes, true);
  if (result == TWriteResult::NoUnnamedFile)
    result = WriteReplacement(folderFd, name, content, attributes, false);
  switch (result) {
    case TWriteResult::Replaced:
      return TReplaceResult::Replaced;
    case TWriteResult::AttributesRefused:
      return TReplaceResult::AttributesRefused;
    default:
      return TReplaceResult::Failed;
  }
}

TReplaceResult ReplaceFile(const std::string& path, std::string_view content,
                           const TReplaceAttributes& attributes) {
  std::string name;
  const int folderFd = OpenFolderOf(path, name);
  if (folderFd < 0) return TReplaceResult::Failed;
  const TReplaceResult result = ReplaceFileAt(folderFd, name, content, attributes);
  close(folderFd);
  return result;
}

void RemoveStaleTemporariesAt(int folderFd, const std::string& name) {
  const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir))
    if (IsTemporaryOf(entry->d_name, name)) found.emplace_back(entry->d_name);
  closedir(dir);

  for (const std::string& entry : found) {
    // Only a regular file, never through a link. Opened for writing where
    // it may be: where flock is carried out as a record lock (NFS), only a
    // file open for writing can be locked exclusively.
    struct stat st;
    if (fstatat(folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(folderFd, entry.c_str(), O_RDWR | Flags);
    if (fd < 0 && errno == EACCES) fd = openat(folderFd, entry.c_str(), O_RDONLY | Flags);
    if (fd < 0) continue;
    // Removed only while its lock is ours and only if the name still leads
    // to the file locked: a writer that has just renamed it into place, or
    // one that created a new file under the same name, keeps its file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(folderFd, entry, fd))
      unlinkat(folderFd, entry.c_str(), 0);
    close(fd);
  }
}

void RemoveStaleTemporaries(const std::string& path) {
  std::string name;
  const int folderFd = OpenFolderOf(path, name);
  if (folderFd < 0) return;
  RemoveStaleTemporariesAt(folderFd, name);
  close(folderFd);
}
