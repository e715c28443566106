#include "Clipbrd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Atomicfile.h"
#include "Clock.h"
#include "Session.h"
#include "Sysutils.h"

namespace {

constexpr int OpenAttempts = 10;
constexpr std::uint32_t RetryMs = 20;
constexpr std::size_t MaxText = 4u << 20;

const char Slot[] = "clipboard";
const char Lock[] = "clipboard.lock";

[[noreturn]] void CannotOpen() { throw Exception("Cannot open clipboard"); }
[[noreturn]] void CannotSet() { throw Exception("Cannot set clipboard data"); }

// Reads the slot: false when it holds nothing.
bool ReadSlot(const std::string& folder, std::string& text) {
  int fd = OpenOwnFile(folder + "/" + Slot, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  std::string data;
  char chunk[65536];
  while (data.size() < MaxText) {
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, MaxText - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t nul = data.find('\0');
  text = nul == std::string::npos ? data : data.substr(0, nul);
  return true;
}

class OpenScope {
 public:
  explicit OpenScope(TClipboard& c) : Clip(c) { Clip.Open(); }
  ~OpenScope() { Clip.Close(); }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  TClipboard& Clip;
};

}  // namespace

TClipboard::~TClipboard() {
  if (LockFd >= 0) close(LockFd);
}

void TClipboard::Open() {
  if (OpenCount > 0) {
    ++OpenCount;
    return;
  }
  const std::string folder = SessionFolder();
  if (folder.empty()) CannotOpen();
  int fd = OpenOwnFile(folder + "/" + Lock, O_RDWR | O_CREAT, 0600);
  if (fd < 0) CannotOpen();
  for (int attempt = 1;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if ((errno != EWOULDBLOCK && errno != EINTR) || attempt >= OpenAttempts) {
      close(fd);
      CannotOpen();
    }
    Sleep(RetryMs);
  }
  LockFd = fd;
  Folder = folder;
  OpenCount = 1;
}

void TClipboard::Close() {
  if (OpenCount == 0 || --OpenCount > 0) return;
  close(LockFd);  // releases the lock
  LockFd = -1;
}

void TClipboard::Clear() {
  OpenScope scope(*this);
  if (unlink((Folder + "/" + Slot).c_str()) != 0 && errno != ENOENT) CannotSet();
}

bool TClipboard::HasFormat(unsigned format) {
  OpenScope scope(*this);
  std::string text;
  return format == CF_TEXT && ReadSlot(Folder, text);
}

std::string TClipboard::AsText() {
  OpenScope scope(*this);
  std::string text;
  ReadSlot(Folder, text);
  return text;
}

void TClipboard::SetTextBuf(const char* buffer) {
  OpenScope scope(*this);
  const std::string data = std::string(buffer == nullptr ? "" : buffer) + '\0';
  // Replaced whole: a reader never sees half a text, and a symlink put in
  // the slot's place is replaced, not followed.
  if (ReplaceFile(Folder + "/" + Slot, data) != TReplaceResult::Replaced) CannotSet();
}

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}
