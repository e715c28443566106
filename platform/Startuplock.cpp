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

// How often a waiting copy tries again.
constexpr std::chrono::milliseconds RetryEvery(10);
// How long a wait without a bound goes before it is said on standard error.
constexpr std::chrono::seconds SayWaitAfter(20);

// One flock on a file of the session folder, held by this process.
struct TLock {
  const char* Name;
  int Fd = -1;
  std::string Path;

  void LetGo() {
    if (Fd >= 0) close(Fd);  // closing the only descriptor unlocks
    Fd = -1;
    Path.clear();
  }
};

std::mutex Guard;
TLock Startup{"startup.lock", -1, {}};
TLock HandOff{"handoff.lock", -1, {}};

// Takes the lock, waiting at most timeoutMs (no bound when negative) on the
// real clock: the wait is for another process, which no fake clock of this
// one moves.
bool Hold(TLock& lock, int timeoutMs) {
  const std::string folder = SessionFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + lock.Name;
  std::lock_guard<std::mutex> guard(Guard);
  if (lock.Fd >= 0) {
    if (lock.Path == path) return true;
    lock.LetGo();  // a session folder of before (tests switch folders)
  }
  const int fd = OpenOwnFile(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    qCWarning(LogHandOff, "cannot open the lock %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      qCWarning(LogHandOff, "cannot take the lock %s: %s", path.c_str(), std::strerror(error));
      close(fd);
      return false;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (timeoutMs >= 0 && waited >= std::chrono::milliseconds(timeoutMs)) {
      qCWarning(LogHandOff,
                "another copy has held the start-up lock %s for %d s; going on without it",
                path.c_str(), timeoutMs / 1000);
      close(fd);
      return false;
    }
    if (timeoutMs < 0 && !said && waited >= SayWaitAfter) {
      said = true;
      qCWarning(LogHandOff, "waiting for another copy to finish handing its file over (%s)",
                path.c_str());
    }
    std::this_thread::sleep_for(RetryEvery);
  }
  lock.Fd = fd;
  lock.Path = path;
  return true;
}

void Release(TLock& lock) {
  std::lock_guard<std::mutex> guard(Guard);
  lock.LetGo();
}

}  // namespace

bool HoldStartupLock(int timeoutMs) { return Hold(Startup, timeoutMs); }

void ReleaseStartupLock() { Release(Startup); }

bool HoldHandOffLock() { return Hold(HandOff, -1); }

void ReleaseHandOffLock() { Release(HandOff); }
