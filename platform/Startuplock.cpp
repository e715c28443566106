#include "Startuplock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Diagnostics.h"
#include "Session.h"

namespace {

const char LockName[] = "startup.lock";
// How often a waiting copy tries again.
constexpr std::chrono::milliseconds RetryEvery(10);

std::mutex Guard;
int LockFd = -1;
std::string LockPath;

void LetGo() {
  if (LockFd >= 0) close(LockFd);  // closing the only descriptor unlocks
  LockFd = -1;
  LockPath.clear();
}

}  // namespace

bool HoldStartupLock(int timeoutMs) {
  const std::string folder = SessionFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + LockName;
  std::lock_guard<std::mutex> guard(Guard);
  if (LockFd >= 0) {
    if (LockPath == path) return true;
    LetGo();  // a session folder of before (tests switch folders)
  }
  const int fd = OpenOwnFile(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    qCWarning(LogHandOff, "cannot open the start-up lock %s: %s", path.c_str(),
              std::strerror(errno));
    return false;
  }
  // The real clock: the wait is for another process, which no fake clock
  // of this one moves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      qCWarning(LogHandOff, "cannot take the start-up lock %s: %s", path.c_str(),
                std::strerror(error));
      close(fd);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      qCWarning(LogHandOff,
                "another copy has held the start-up lock %s for %d s; going on without it",
                path.c_str(), timeoutMs / 1000);
      close(fd);
      return false;
    }
    std::this_thread::sleep_for(RetryEvery);
  }
  LockFd = fd;
  LockPath = path;
  return true;
}

void ReleaseStartupLock() {
  std::lock_guard<std::mutex> guard(Guard);
  LetGo();
}
