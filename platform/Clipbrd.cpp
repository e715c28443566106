#include "Clipbrd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Atomicfile.h"
#include "Clock.h"
#include "Session.h"
#include "Sysutils.h"
#include "Winmsg.h"

namespace {

constexpr int OpenAttempts = 10;
constexpr std::uint32_t RetryMs = 20;
constexpr std::size_t MaxText = 4u << 20;

const char Slot[] = "clipboard";
const char Lock[] = "clipboard.lock";

[[noreturn]] void CannotOpen() { throw Exception("Cannot open clipboard"); }
[[noreturn]] void CannotSet() { throw Exception("Cannot set clipboard data"); }

// The slot holds the text, its NUL, and the writer's mark as 16 hex digits.
// A reader that stops at the NUL sees the text alone.
constexpr std::size_t MarkDigits = 16;

std::uint64_t MarkAfterText(const std::string& data, std::size_t nul) {
  if (nul == std::string::npos || data.size() - nul - 1 < MarkDigits) return 0;
  std::uint64_t mark = 0;
  for (std::size_t i = nul + 1; i < nul + 1 + MarkDigits; ++i) {
    const char c = data[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    mark = mark << 4 | static_cast<std::uint64_t>(digit);
  }
  return mark;
}

// Reads the slot: false when it holds nothing, or nothing for the handler
// that reads it now (text another process wrote than the sender whose
// message it handles).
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
  std::uint64_t sender = 0;
  if (SenderInHand(sender) && (sender == 0 || MarkAfterText(data, nul) != sender)) return false;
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
  char mark[MarkDigits + 1];
  std::snprintf(mark, sizeof mark, "%016" PRIx64, ThisProcessMark());
  const std::string data = std::string(buffer == nullptr ? "" : buffer) + '\0' + mark;
  // Replaced whole: a reader never sees half a text, and a symlink put in
  // the slot's place is replaced, not followed.
  if (ReplaceFile(Folder + "/" + Slot, data) != TReplaceResult::Replaced) CannotSet();
}

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}
