#pragma once
// The ppdev devices of a made-up system root as the kernel serves them
// (drivers/char/ppdev.c over drivers/parport/share.c), to every fake program
// that opens them, be it a thread of a test or a process a test started:
//   - every ioctl of every open file of every port runs under one lock (the
//     driver's global mutex, taken with mutex_lock): a signal that comes
//     while a call waits for it neither ends nor is handled during the wait;
//     it stays pending, as every signal does until the call is over, when
//     its handler runs (the way back to user space);
//   - PPCLAIM sleeps inside that lock for as long as another file holds the
//     port (a free port is claimed at once, a signal pending or not); a
//     signal pending or arriving while it sleeps ends the sleep at once with
//     EINTR, and the file then holds nothing;
//   - PPSETMODE works unclaimed; PPRELEASE and the register calls need the
//     port claimed, and a second PPCLAIM of the same file is refused (EINVAL);
//   - close() gives the port back without taking the lock;
//   - proc/sys/dev/parport/parportN/devices/active names the file that holds
//     the port ("ppdevN"), "none" when none does; a test may remove it, and
//     it is then left away.
// The lock is a robust process-shared mutex in a file of the root and the
// port a file lock on the device node, so threads and processes meet alike.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ScratchFolder.h"

// What the kernel's side keeps for all programs, and what tests read of it.
struct TPpdevShared {
  pthread_mutex_t Lock;
  std::atomic<int> Sleeping;     // claims asleep now
  std::atomic<int> Slept;        // claims that ever had to sleep
  std::atomic<int> Interrupted;  // claims a signal ended
};

class TFakePpdev {
 public:
  // Sets up the kernel's side of a root, before any program opens a device.
  static void Prepare(const std::filesystem::path& root) {
    const int fd = ::open(StatePath(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(TPpdevShared)) != 0)
      throw std::runtime_error("cannot make the fake ppdev state");
    auto* shared = static_cast<TPpdevShared*>(
        ::mmap(nullptr, sizeof(TPpdevShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    if (shared == MAP_FAILED) throw std::runtime_error("cannot map the fake ppdev state");
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->Lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    new (&shared->Sleeping) std::atomic<int>(0);
    new (&shared->Slept) std::atomic<int>(0);
    new (&shared->Interrupted) std::atomic<int>(0);
    ::munmap(shared, sizeof(TPpdevShared));
  }

  explicit TFakePpdev(std::filesystem::path root) : Root(std::move(root)) {
    const int fd = ::open(StatePath(Root).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("the fake ppdev root is not prepared");
    void* map = ::mmap(nullptr, sizeof(TPpdevShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map the fake ppdev state");
    State = static_cast<TPpdevShared*>(map);
  }
  ~TFakePpdev() { ::munmap(State, sizeof(TPpdevShared)); }
  TFakePpdev(const TFakePpdev&) = delete;
  TFakePpdev& operator=(const TFakePpdev&) = delete;

  TPpdevShared& Shared() { return *State; }

  // The register calls (PPWDATA, PPRSTATUS...) and PPSETMODE and PPDATADIR,
  // made under the lock once the kernel's own rules let them through.
  std::function<int(unsigned long request, void* arg)> Port = [](unsigned long, void*) {
    return 0;
  };

  // `path` is <root>/dev/parportN. A descriptor, or -errno.
  int Open(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.rfind("parport", 0) != 0) return -ENXIO;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    std::lock_guard<std::mutex> guard(FilesMutex);
    Files[fd] = std::make_shared<TFile>(TFile{name.substr(7), false});
    return fd;
  }

  int Ioctl(int fd, unsigned long request, void* arg) {
    // Declared before the lock, so the lock is let go before a pending
    // handler runs.
    const TInKernel inKernel;
    TLock lock(State->Lock);
    const std::shared_ptr<TFile> file = FileOf(fd);
    if (file == nullptr) return -EBADF;
    switch (request) {
      case PPCLAIM:
        return Claim(fd, *file, inKernel.Mask);
      case PPSETMODE:
        return Port(request, arg);
      default:
        break;
    }
    if (!file->Claimed) return -EINVAL;  // "claim the port first"
    if (request == PPRELEASE) {
      SetActive(*file, "none");
      ::flock(fd, LOCK_UN);
      file->Claimed = false;
      return 0;
    }
    return Port(request, arg);
  }

  // The kernel lets go of the port on the last close of a file without its
  // lock: a program asleep elsewhere never keeps a close waiting.
  void Close(int fd) {
    std::lock_guard<std::mutex> guard(FilesMutex);
    const auto it = Files.find(fd);
    if (it == Files.end()) return;
    if (it->second->Claimed) SetActive(*it->second, "none");
    ::close(fd);
    Files.erase(it);
  }

 private:
  struct TFile {
    std::string Number;  // of parportN
    bool Claimed = false;
  };
  // A call is in the kernel: no signal handler of the calling thread runs
  // until it is over, and a signal sent meanwhile stays pending. The
  // thread's own mask is kept for the claim's interruptible sleep and put
  // back at the end, when what is pending and unblocked is handled.
  struct TInKernel {
    sigset_t Mask;
    TInKernel() {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &Mask);
    }
    ~TInKernel() { pthread_sigmask(SIG_SETMASK, &Mask, nullptr); }
    TInKernel(const TInKernel&) = delete;
    TInKernel& operator=(const TInKernel&) = delete;
  };
  // With every signal blocked, pthread_mutex_lock waits as mutex_lock does
  // in the kernel: a signal neither ends the wait nor is handled in it. A
  // program that died holding the lock leaves it to the next.
  class TLock {
   public:
    explicit TLock(pthread_mutex_t& m) : M(m) {
      if (pthread_mutex_lock(&M) == EOWNERDEAD) pthread_mutex_consistent(&M);
    }
    ~TLock() { pthread_mutex_unlock(&M); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    pthread_mutex_t& M;
  };

  static std::filesystem::path StatePath(const std::filesystem::path& root) {
    return root / "ppdev-kernel";
  }

  std::shared_ptr<TFile> FileOf(int fd) {
    std::lock_guard<std::mutex> guard(FilesMutex);
    const auto it = Files.find(fd);
    return it == Files.end() ? nullptr : it->second;
  }

  // parport_claim_or_block: the port at once when free, else an
  // interruptible sleep until it is let go, all under the lock. `mask` is
  // the caller's own: a signal it lets through ends the sleep.
  int Claim(int fd, TFile& file, const sigset_t& mask) {
    if (file.Claimed) return -EINVAL;
    bool asleep = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (!asleep) {
        asleep = true;
        ++State->Sleeping;
        ++State->Slept;
      }
      // Only here are the caller's signals let through, as in the claim's
      // wait_event_interruptible: ppoll returns EINTR at once for one that
      // is pending or arrives, SA_RESTART or not (its handler runs in
      // ppoll, a moment before the call returns rather than after).
      const timespec step{0, 1000 * 1000};
      if (::ppoll(nullptr, 0, &step, &mask) != 0 && errno == EINTR) {
        --State->Sleeping;
        ++State->Interrupted;
        return -EINTR;
      }
    }
    if (asleep) --State->Sleeping;
    file.Claimed = true;
    SetActive(file, "ppdev" + file.Number);
    return 0;
  }

  // The kernel's view of the holder, replaced whole so a reader never sees
  // half of it; a file a test removed stays away.
  void SetActive(const TFile& file, const std::string& holder) {
    const std::filesystem::path active =
        Root / "proc/sys/dev/parport" / ("parport" + file.Number) / "devices/active";
    std::error_code ec;
    if (!std::filesystem::exists(active, ec)) return;
    const std::filesystem::path next = active.string() + "." + std::to_string(::getpid());
    std::ofstream(next) << holder << '\n';
    std::filesystem::rename(next, active, ec);
  }

  std::filesystem::path Root;
  TPpdevShared* State = nullptr;
  std::mutex FilesMutex;
  std::map<int, std::shared_ptr<TFile>> Files;
};

// A made-up system root: /proc/sys/dev/parport entries and /dev nodes as
// plain files, with the kernel's side of ppdev set up.
struct TFakePortRoot {
  TScratchFolder Scratch{"zorfel-portio"};
  std::filesystem::path Path = Scratch.Path;
  TFakePortRoot() {
    std::filesystem::create_directories(Path / "proc/sys/dev/parport");
    std::filesystem::create_directories(Path / "dev");
    TFakePpdev::Prepare(Path);
  }
  // withNode false: the kernel drives the port, but the ppdev module that
  // gives it a device is not loaded.
  void AddPort(int n, unsigned base, bool withNode = true) {
    const std::filesystem::path dir =
        Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "base-addr") << base << '\t' << base + 0x400 << '\n';
    std::filesystem::create_directories(dir / "devices");
    std::ofstream(dir / "devices/active") << "none\n";
    if (withNode) std::ofstream(Path / "dev" / ("parport" + std::to_string(n))) << "";
  }
  // The kernel's word on who holds port n can no longer be read.
  void HideHolder(int n) {
    std::filesystem::remove(Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n)) /
                            "devices/active");
  }
  std::string Holder(int n) const {
    std::ifstream in(Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n)) /
                     "devices/active");
    std::string line;
    std::getline(in, line);
    return line;
  }
};

// Two more programs on port n of a root: one holds the port, the other
// sleeps in its claim, and so keeps ppdev's one lock from every program and
// port, until the first lets go: at LetGo, or after `patience` at the
// latest, so that a test of code that would wait for the sleeper still ends.
class TSleeperOnAPort {
 public:
  TSleeperOnAPort(const std::filesystem::path& root, int n, std::chrono::seconds patience)
      : Holder(root), Sleeper(root) {
    const std::string device = (root / "dev" / ("parport" + std::to_string(n))).string();
    HeldFd = Holder.Open(device);
    Held = HeldFd >= 0 && Holder.Ioctl(HeldFd, PPCLAIM, nullptr) == 0;
    Claim = std::async(std::launch::async, [this, device] {
      // No signal ends this program's wait: it sleeps as long as the port
      // is held.
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      const int fd = Sleeper.Open(device);
      const int claimed = Sleeper.Ioctl(fd, PPCLAIM, nullptr);
      Sleeper.Close(fd);
      return claimed;
    });
    Letter = std::thread([this, patience] {
      std::unique_lock<std::mutex> lock(Mutex);
      Told.wait_for(lock, patience, [this] { return Go; });
      // A close needs no ppdev lock, which the sleeper keeps.
      Holder.Close(HeldFd);
    });
  }
  ~TSleeperOnAPort() {
    LetGo();
    Letter.join();
    if (Claim.valid()) Claim.wait();
  }
  TSleeperOnAPort(const TSleeperOnAPort&) = delete;
  TSleeperOnAPort& operator=(const TSleeperOnAPort&) = delete;

  void LetGo() {
    std::lock_guard<std::mutex> guard(Mutex);
    Go = true;
    Told.notify_all();
  }
  // Claims asleep now, of every program on the root.
  int Sleeping() { return Sleeper.Shared().Sleeping.load(); }

  bool Held = false;       // the holder has the port
  std::future<int> Claim;  // the sleeper's claim: 0 once it has the port

 private:
  TFakePpdev Holder;
  TFakePpdev Sleeper;
  int HeldFd = -1;
  std::mutex Mutex;
  std::condition_variable Told;
  bool Go = false;
  std::thread Letter;
};
