#include "Portio.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZORFEL_HAVE_DIRECT_IO 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "ParallelBoard.h"
#include "Simworld.h"

namespace {

// What an SDA sense reads on a port that is not there: a released line.
constexpr std::uint8_t IdleRead = 0x7F;
// How long a claim may sleep in the kernel. ppdev runs every ioctl of every
// program under one lock, and a sleeping PPCLAIM keeps it: the program that
// holds the port cannot move a line until the claim ends. A claim only
// sleeps when the port was taken between the look at its holder and the
// claim (or where the holder cannot be looked up), so it is kept short: the
// holder's bus then stands still for at most about this long, under the
// 25 ms an SMBus target allows a clock held low before it gives up.
constexpr unsigned DefaultClaimBoundMs = 20;
// How long a claim woken at its bound may take to come back. Woken from its
// sleep it returns at once, and one queued behind other programs' short
// ppdev calls gets the lock within a millisecond or two; 30 ms leaves room
// for a thread that a loaded machine is slow to run. A claim still out after
// that waits for ppdev's lock behind another program's claim asleep on some
// port, which lasts as long as that program waits (seconds, or until its
// port's holder ends): the caller stops waiting, and the whole stays well
// under a tenth of a second, too short for a user to notice.
constexpr unsigned ClaimGraceMs = 30;
// Where a user finds the rule that opens /dev/parportN to the seat's user.
constexpr const char* UdevRule = "packaging/udev/70-zorfel.rules";

enum class TAccess { None, Ppdev, Direct };

struct TRealPort {
  TAccess Access = TAccess::None;
  std::uint32_t Base = 0;
  int Fd = -1;
};

// The port is decided at a session's first real access and kept, with its
// claim, until the session's last close.
struct TSession {
  std::uint32_t Key = 0;  // the base it was opened on
  int Opens = 0;
  bool Decided = false;
  TRealPort Port;
};

// The system's own calls, each giving 0 (or a descriptor) or -errno.
int SysOpen(void*, const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}
int SysIoctl(void*, int fd, unsigned long request, void* arg) {
  return ::ioctl(fd, request, arg) != 0 ? -errno : 0;
}
void SysClose(void*, int fd) { ::close(fd); }
#ifdef ZORFEL_HAVE_DIRECT_IO
int SysIoperm(void*, unsigned long from, unsigned long count, int on) {
  return ::ioperm(from, count, on) != 0 ? -errno : 0;
}
std::uint8_t SysIn(void*, std::uint16_t port) { return ::inb(port); }
void SysOut(void*, std::uint8_t value, std::uint16_t port) { ::outb(value, port); }
#else
int SysIoperm(void*, unsigned long, unsigned long, int) { return -ENOSYS; }
std::uint8_t SysIn(void*, std::uint16_t) { return IdleRead; }
void SysOut(void*, std::uint8_t, std::uint16_t) {}
#endif

constexpr PortIoSystemCalls RealSystem = {nullptr,   SysOpen, SysIoctl, SysClose,
                                          SysIoperm, SysIn,   SysOut,   DefaultClaimBoundMs};

std::mutex Lock;

PortIoReadHook HookRead = nullptr;
PortIoWriteHook HookWrite = nullptr;
void* HookContext = nullptr;

PortIoSystemCalls Sys = RealSystem;
std::string SysRoot = "/";
bool AllowDirect = true;
std::vector<TSession> Sessions;
// Each problem (port base, reason) is said once: a later, different one
// still gets its line.
std::set<std::pair<std::uint32_t, std::string>> Said;

std::uint64_t BoardWorld = 0;
std::unique_ptr<sim::ParallelBoard> Board;

int Ioctl(int fd, unsigned long request, void* arg = nullptr) {
  return Sys.Ioctl(Sys.Context, fd, request, arg);
}

void GiveBack(TRealPort& p) {
  if (p.Access == TAccess::Ppdev) {
    Ioctl(p.Fd, PPRELEASE);
    Sys.Close(Sys.Context, p.Fd);
  }
  if (p.Access == TAccess::Direct) Sys.Ioperm(Sys.Context, p.Base, 3, 0);
  p = TRealPort{};
}

void EndSessions() {
  for (TSession& s : Sessions) GiveBack(s.Port);
  Sessions.clear();
}

// Gives back the ports of sessions still open when the process ends.
struct TCleanup {
  ~TCleanup() {
    std::lock_guard<std::mutex> guard(Lock);
    EndSessions();
  }
} Cleanup;

void SayOnce(std::uint32_t base, const std::string& why) {
  if (!Said.emplace(base, why).second) return;
  qCWarning(LogPortIo,
            "cannot reach the parallel port at 0x%X (%s); the parallel board is "
            "treated as absent and its transactions fail.",
            static_cast<unsigned>(base), why.c_str());
}

std::string Path(const std::string& tail) {
  std::string root = SysRoot;
  if (root.empty() || root.back() != '/') root += '/';
  return root + tail;
}

// The name (parportN) of the port that holds this address, or "" with its
// base unset. The kernel lists every port it drives here, whether or not
// the ppdev module gives it a device.
std::string FindParport(std::uint32_t port, std::uint32_t& base) {
  const std::string dir = Path("proc/sys/dev/parport");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("parport", 0) != 0 || name.size() == 7) continue;
    std::ifstream in(dir + "/" + name + "/base-addr");
    long long value = -1;
    if (!(in >> value) || value < 0) continue;
    const auto b = static_cast<std::uint32_t>(value);
    if (port >= b && port <= b + 2) {
      base = b;
      found = name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Who the kernel says holds the port (the device name in devices/active,
// "none" when nobody does), or "" when that cannot be read.
std::string ActiveHolder(const std::string& name) {
  std::ifstream in(Path("proc/sys/dev/parport/" + name + "/devices/active"));
  std::string holder;
  if (!std::getline(in, holder)) return {};
  const auto first = holder.find_first_not_of(" \t\r");
  const auto last = holder.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : holder.substr(first, last - first + 1);
}

// The signal that ends a claim asleep in the kernel. Its handler does
// nothing and is installed without SA_RESTART; PPCLAIM's wait is
// interruptible, so the claim comes back with EINTR and ppdev's lock is let
// go. While the claim still waits for that lock (an uninterruptible wait)
// the signal stays pending, so the claim cannot sleep once it has the lock.
int WakeSignal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 4;
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
    return s;
  }();
  return signal;
}

// Whether the thread is ready to run and only waits for a processor, as the
// kernel tells (state R): on a loaded machine a claim that met a free lock
// and a free port can be left so for longer than the grace, and is then no
// more stuck than its caller. False where it cannot be told.
bool WaitsForTheProcessor(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* name = std::strrchr(text, ')');
  return name != nullptr && name[1] == ' ' && name[2] == 'R';
}

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A PPCLAIM made on a thread of its own, and what that thread shares with
// its caller. The thread may outlive the caller, so it holds all it uses
// here, never anything on the caller's stack.
struct TClaim {
  PortIoSystemCalls Sys;
  int Fd = -1;
  int Wake = 0;
  pthread_t Thread{};
  std::mutex Mutex;
  std::condition_variable Returned;
  // Under Mutex: the call has come back (or was never made) with Result;
  // while it has not, the thread is alive and may be signalled.
  bool Back = false;
  int Result = 0;
  // The caller has stopped waiting: the file is the thread's to close. Set
  // under Mutex, read without it right before the call.
  std::atomic<bool> Abandoned{false};
  // When the thread came to the call, on the monotonic clock in
  // nanoseconds; 0 until it has. The bound and the grace run from here: a
  // loaded machine may start the thread late, and a claim that has not yet
  // been made is neither asleep nor stuck.
  std::atomic<std::int64_t> CallingSince{0};
  // The thread's id, set before CallingSince.
  std::atomic<pid_t> Tid{0};
  // Under Mutex: an abandoned claim's file is closed.
  bool Closed = false;
};

// Claims given up on whose thread has not yet closed its file. Only callers
// (under Lock) touch this list; a thread touches only its own claim, so the
// list may go at the process's end while a thread is still in the kernel.
std::vector<std::shared_ptr<TClaim>> AbandonedClaims;

// True while a claim given up on is still in the kernel. Each such claim is
// signalled again on the way: a wake-up spent before its thread entered the
// call is made good once the claim sleeps.
bool ClaimStillInKernel() {
  bool waiting = false;
  for (auto c = AbandonedClaims.begin(); c != AbandonedClaims.end();) {
    bool closed = false;
    {
      std::lock_guard<std::mutex> guard((*c)->Mutex);
      closed = (*c)->Closed;
      // While the call is not back the thread is alive, so it may be
      // signalled; it cannot get past Back without this lock.
      if (!closed && !(*c)->Back) pthread_kill((*c)->Thread, (*c)->Wake);
    }
    if (closed) {
      c = AbandonedClaims.erase(c);
      continue;
    }
    waiting = true;
    ++c;
  }
  return waiting;
}

// What ClaimBounded gives when the caller stopped waiting.
constexpr int ClaimGivenUp = 1;

void RunClaim(const std::shared_ptr<TClaim>& claim) {
  // Only the wake signal may reach this thread: a signal meant for the
  // process (a Ctrl+C) would end the claim early and show a free port as
  // busy.
  sigset_t only;
  sigfillset(&only);
  sigdelset(&only, claim->Wake);
  pthread_sigmask(SIG_SETMASK, &only, nullptr);
  // A claim given up on before it was made is not made. The caller sets the
  // flag and then signals once more; a wake-up that lands between this look
  // and the entry into the kernel is spent on nothing, and such a claim may
  // sleep until the port's holder lets go (or a later selection signals it).
  claim->Tid = gettid();
  claim->CallingSince = std::max<std::int64_t>(1, SteadyNanos());
  const int r = claim->Abandoned.load()
                    ? -EINTR
                    : claim->Sys.Ioctl(claim->Sys.Context, claim->Fd, PPCLAIM, nullptr);
  bool mine = false;
  {
    std::lock_guard<std::mutex> guard(claim->Mutex);
    claim->Back = true;
    claim->Result = r;
    mine = claim->Abandoned.load();
    claim->Returned.notify_all();
  }
  if (!mine) return;
  // Closing the file gives the port back, claimed or not, without ppdev's
  // lock, which a PPRELEASE would wait for again.
  claim->Sys.Close(claim->Sys.Context, claim->Fd);
  std::lock_guard<std::mutex> guard(claim->Mutex);
  claim->Closed = true;
}

// PPCLAIM sleeps for as long as another program holds the port, and while it
// sleeps every ppdev call of every program waits. So it runs on a thread of
// its own that is woken by a signal once it has been in the call for the
// bound. A claim that has still not come back after a grace waits behind
// another program's sleeping claim, for as long as that one waits: it is
// left to its thread, which owns the file from then on and closes it when
// the kernel lets it, and the caller gets ClaimGivenUp. A thread that a
// loaded machine has not yet run, or not run again, is waited for: until it
// makes the call, and while it is ready to run, nothing is stuck.
int ClaimBounded(int fd) {
  auto claim = std::make_shared<TClaim>();
  claim->Sys = Sys;
  claim->Fd = fd;
  claim->Wake = WakeSignal();
  std::unique_lock<std::mutex> lock(claim->Mutex);
  try {
    std::thread thread(RunClaim, claim);
    claim->Thread = thread.native_handle();
    thread.detach();
  } catch (const std::system_error&) {
    return -EAGAIN;
  }
  const auto back = [&] { return claim->Back; };
  const std::int64_t bound = std::int64_t{claim->Sys.ClaimBoundMs} * 1000000;
  const std::int64_t grace = std::int64_t{ClaimGraceMs} * 1000000;
  while (!claim->Back) {
    const std::int64_t since = claim->CallingSince.load();
    const std::int64_t in = since == 0 ? 0 : SteadyNanos() - since;
    if (since != 0 && in >= bound + grace && !WaitsForTheProcessor(claim->Tid)) {
      claim->Abandoned = true;
      pthread_kill(claim->Thread, claim->Wake);
      AbandonedClaims.push_back(claim);
      return ClaimGivenUp;
    }
    // Past the bound the claim is woken, and woken again every 2 ms: a
    // signal that lands just before the thread enters the call is spent on
    // nothing.
    if (since != 0 && in >= bound) pthread_kill(claim->Thread, claim->Wake);
    const std::int64_t wait = since == 0 || in >= bound ? 2000000 : bound - in;
    claim->Returned.wait_for(lock, std::chrono::nanoseconds(wait), back);
  }
  return claim->Result;
}

std::string Error(int negativeErrno) { return std::strerror(-negativeErrno); }

// A port answers when its data latch or its control register reads back
// what was written (the test the kernel's own parallel-port driver makes).
// Each register gets its old value back.
bool DirectPortAnswers(std::uint32_t base) {
  auto in = [](std::uint32_t port) {
    return Sys.In(Sys.Context, static_cast<std::uint16_t>(port));
  };
  auto out = [](std::uint8_t v, std::uint32_t port) {
    Sys.Out(Sys.Context, v, static_cast<std::uint16_t>(port));
  };
  const std::uint8_t data = in(base);
  out(0xAA, base);
  const std::uint8_t a = in(base);
  out(0x55, base);
  const std::uint8_t b = in(base);
  out(data, base);
  if (a == 0xAA && b == 0x55) return true;
  const std::uint8_t control = in(base + 2);
  out(0x0C, base + 2);
  const std::uint8_t c = in(base + 2) & 0x0F;
  out(0x0E, base + 2);
  const std::uint8_t e = in(base + 2) & 0x0F;
  out(control, base + 2);
  return c == 0x0C && e == 0x0E;
}

// A holder as the kernel names it in devices/active, in words: lpN is its
// own printer driver, ppdevN a program on the ppdev device.
std::string WhoHolds(const std::string& holder) {
  auto numbered = [&](const std::string& prefix) {
    return holder.size() > prefix.size() && holder.compare(0, prefix.size(), prefix) == 0 &&
           holder.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  };
  if (numbered("lp")) return "the kernel's printer driver holds the port (" + holder + ")";
  if (numbered("ppdev")) return "another program holds the port (" + holder + ")";
  return "the port is held by " + holder;
}

// Claims the port's ppdev device and sets it up as the board needs it: the
// compatibility mode and the data lines driven by the port (forward), as
// every ppdev tool does before it writes the data register.
void OpenPpdev(TRealPort& p, const std::string& name, const std::string& device, int fd) {
  if (fd == -EACCES || fd == -EPERM) {
    SayOnce(p.Base, "no permission to open " + device + " (" + Error(fd) +
                        "); install the udev rule " + UdevRule +
                        " and apply it with udevadm trigger --subsystem-match=ppdev");
    return;
  }
  if (fd < 0) {
    SayOnce(p.Base, device + ": " + Error(fd));
    return;
  }
  // A port that the kernel says another device holds (another program's
  // ppdev, the printer driver) is busy now; claiming it would only sleep.
  const std::string holder = ActiveHolder(name);
  if (!holder.empty() && holder != "none") {
    SayOnce(p.Base, device + " is busy: " + WhoHolds(holder));
    Sys.Close(Sys.Context, fd);
    return;
  }
  const int claimed = ClaimBounded(fd);
  if (claimed == ClaimGivenUp) {
    // The file is the claim's thread's now.
    SayOnce(p.Base, device + " is busy: another program's claim, asleep until its port is " +
                        "free, keeps ppdev's lock (gave up after " +
                        std::to_string(Sys.ClaimBoundMs + ClaimGraceMs) + " ms)");
    return;
  }
  if (claimed == -EINTR) {
    SayOnce(p.Base, device + " is busy: another program holds the port (waited " +
                        std::to_string(Sys.ClaimBoundMs) + " ms)");
    Sys.Close(Sys.Context, fd);
    return;
  }
  if (claimed != 0) {
    SayOnce(p.Base, "cannot claim " + device + ": " + Error(claimed));
    Sys.Close(Sys.Context, fd);
    return;
  }
  int mode = IEEE1284_MODE_COMPAT;
  int forward = 0;
  int rc = Ioctl(fd, PPSETMODE, &mode);
  if (rc == 0) rc = Ioctl(fd, PPDATADIR, &forward);
  if (rc != 0) {
    SayOnce(p.Base,
            "cannot set " + device + " to compatibility mode with forward data: " + Error(rc));
    Ioctl(fd, PPRELEASE);
    Sys.Close(Sys.Context, fd);
    return;
  }
  p.Access = TAccess::Ppdev;
  p.Fd = fd;
  qCDebug(LogPortIo, "claimed %s for the port at 0x%X", device.c_str(),
          static_cast<unsigned>(p.Base));
}

// A node that is not there, or that no driver stands behind.
bool PpdevMissing(int negativeErrno) {
  return negativeErrno == -ENOENT || negativeErrno == -ENODEV || negativeErrno == -ENXIO;
}

TRealPort Decide(std::uint32_t port) {
  TRealPort p;
  std::uint32_t base = 0;
  std::string why;
  const std::string name = FindParport(port, base);
  if (!name.empty()) {
    p.Base = base;
    const std::string device = Path("dev/" + name);
    // ppdev's lock is one for every port: a claim made now would wait
    // behind the one given up on, and threads and files would pile up.
    if (ClaimStillInKernel()) {
      SayOnce(p.Base, device + " is busy: an earlier claim of this program still waits for " +
                          "ppdev's lock");
      return p;
    }
    // The kernel drives the port, but without the ppdev module there is no
    // device to reach it through; only direct access is left.
    const int fd = Sys.Open(Sys.Context, device.c_str());
    if (!PpdevMissing(fd)) {
      OpenPpdev(p, name, device, fd);
      return p;
    }
    why = name + " has no ppdev device (" + device + ": " + Error(fd) +
          "); load the ppdev module (modprobe ppdev)";
  } else {
    // Parallel ports sit on 4-aligned bases (0x378, 0x278, 0x3BC).
    p.Base = port & ~std::uint32_t{3};
    why = "no parallel-port device (ppdev) with that base address";
  }
  if (AllowDirect) {
    int rc = 0;
    if (p.Base > 0xFFFF - 2) {
      why += ", and the address is beyond the I/O space";
    } else if ((rc = Sys.Ioperm(Sys.Context, p.Base, 3, 1)) != 0) {
      why += ", and no direct port access: " + Error(rc);
    } else if (!DirectPortAnswers(p.Base)) {
      Sys.Ioperm(Sys.Context, p.Base, 3, 0);
      why += ", and no port answers there";
    } else {
      p.Access = TAccess::Direct;
    }
  }
  if (p.Access == TAccess::None) SayOnce(p.Base, why);
  return p;
}

TSession* SessionOf(std::uint32_t port) {
  for (TSession& s : Sessions)
    if (port - s.Key <= 2) return &s;
  return nullptr;
}

// The real port at an address for one access: the session's, decided at its
// first access; outside a session, one decided for this access alone and
// given back when the access is done, so nothing stays claimed.
class TPortInUse {
 public:
  explicit TPortInUse(std::uint32_t port) {
    TSession* s = SessionOf(port);
    if (s == nullptr) {
      Own = Decide(port);
      return;
    }
    if (!s->Decided) {
      s->Port = Decide(port);
      s->Decided = true;
    }
    Port = &s->Port;
  }
  ~TPortInUse() {
    if (Port == &Own) GiveBack(Own);
  }
  TPortInUse(const TPortInUse&) = delete;
  TPortInUse& operator=(const TPortInUse&) = delete;
  TRealPort& operator*() const { return *Port; }

 private:
  TRealPort Own;
  TRealPort* Port = &Own;
};

// A session opened on a base that is not the port's own can reach past the
// port's three registers; nothing is there.
bool OnThePort(const TRealPort& p, std::uint32_t port) { return port - p.Base <= 2; }

std::uint8_t RealRead(std::uint32_t port) {
  const TPortInUse use(port);
  const TRealPort& p = *use;
  if (!OnThePort(p, port)) return IdleRead;
  const std::uint32_t offset = port - p.Base;
  switch (p.Access) {
    case TAccess::Ppdev: {
      unsigned char v = IdleRead;
      const unsigned long request = offset == 0 ? PPRDATA : offset == 1 ? PPRSTATUS : PPRCONTROL;
      if (Ioctl(p.Fd, request, &v) != 0) return IdleRead;
      return v;
    }
    case TAccess::Direct:
      return Sys.In(Sys.Context, static_cast<std::uint16_t>(port));
    case TAccess::None:
      break;
  }
  return IdleRead;
}

void RealWrite(std::uint32_t port, std::uint8_t value) {
  const TPortInUse use(port);
  const TRealPort& p = *use;
  if (!OnThePort(p, port)) return;
  const std::uint32_t offset = port - p.Base;
  switch (p.Access) {
    case TAccess::Ppdev: {
      unsigned char v = value;
      if (offset == 0) Ioctl(p.Fd, PPWDATA, &v);
      if (offset == 2) Ioctl(p.Fd, PPWCONTROL, &v);
      break;  // the status register takes no writes
    }
    case TAccess::Direct:
      Sys.Out(Sys.Context, value, static_cast<std::uint16_t>(port));
      break;
    case TAccess::None:
      break;
  }
}

// The board on the simulated world, rebuilt when a test replaces the world.
sim::ParallelBoard* SimBoard() {
  simworld::TSimWorld* world = simworld::TSimWorld::Get();
  if (world == nullptr) return nullptr;
  if (Board == nullptr || BoardWorld != world->Serial()) {
    Board = std::make_unique<sim::ParallelBoard>(world->Lines());
    BoardWorld = world->Serial();
  }
  return Board.get();
}

}  // namespace

extern "C" {

std::uint8_t PortIoReadByte(std::uint32_t port) {
  std::lock_guard<std::mutex> guard(Lock);
  if (HookRead != nullptr) return HookRead(HookContext, port);
  if (sim::ParallelBoard* board = SimBoard()) return board->Read(static_cast<int>(port & 3));
  return RealRead(port);
}

void PortIoWriteByte(std::uint32_t port, std::uint8_t value) {
  std::lock_guard<std::mutex> guard(Lock);
  if (HookWrite != nullptr) {
    HookWrite(HookContext, port, value);
    return;
  }
  if (sim::ParallelBoard* board = SimBoard()) {
    board->Write(static_cast<int>(port & 3), value);
    return;
  }
  RealWrite(port, value);
}

void PortIoOpenSession(std::uint32_t base) {
  std::lock_guard<std::mutex> guard(Lock);
  for (TSession& s : Sessions) {
    if (s.Key == base) {
      ++s.Opens;
      return;
    }
  }
  Sessions.push_back(TSession{base, 1, false, {}});
}

void PortIoCloseSession(std::uint32_t base) {
  std::lock_guard<std::mutex> guard(Lock);
  for (auto s = Sessions.begin(); s != Sessions.end(); ++s) {
    if (s->Key != base) continue;
    if (--s->Opens == 0) {
      GiveBack(s->Port);
      Sessions.erase(s);
    }
    return;
  }
}

void PortIoSetHookForTesting(PortIoReadHook read, PortIoWriteHook write, void* context) {
  std::lock_guard<std::mutex> guard(Lock);
  HookRead = read;
  HookWrite = write;
  HookContext = context;
}

void PortIoResetForTesting(const char* sysRoot, int allowDirectAccess) {
  std::lock_guard<std::mutex> guard(Lock);
  EndSessions();
  SysRoot = sysRoot != nullptr ? sysRoot : "/";
  AllowDirect = allowDirectAccess != 0;
  Said.clear();
  Board.reset();
  BoardWorld = 0;
}

void PortIoSetSystemForTesting(const PortIoSystemCalls* calls) {
  std::lock_guard<std::mutex> guard(Lock);
  Sys = calls != nullptr ? *calls : RealSystem;
}

const char* PortIoBackendName(std::uint32_t port) {
  std::lock_guard<std::mutex> guard(Lock);
  if (HookRead != nullptr || HookWrite != nullptr) return "hook";
  if (SimBoard() != nullptr) return "simulated";
  const TPortInUse use(port);
  switch ((*use).Access) {
    case TAccess::Ppdev:
      return "ppdev";
    case TAccess::Direct:
      return "direct";
    case TAccess::None:
      break;
  }
  return "none";
}

}  // extern "C"
