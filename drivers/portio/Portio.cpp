#include "Portio.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZORFEL_HAVE_DIRECT_IO 1
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ParallelBoard.h"
#include "Simworld.h"

namespace {

// What an SDA sense reads on a port that is not there: a released line.
constexpr std::uint8_t kIdleRead = 0x7F;

enum class TAccess { None, Ppdev, Direct };

struct TRealPort {
  TAccess Access = TAccess::None;
  std::uint32_t Base = 0;
  int Fd = -1;
};

std::mutex Lock;

PortIoReadHook HookRead = nullptr;
PortIoWriteHook HookWrite = nullptr;
void* HookContext = nullptr;

std::string SysRoot = "/";
bool AllowDirect = true;
std::vector<TRealPort> Ports;
bool Warned = false;

std::uint64_t BoardWorld = 0;
std::unique_ptr<sim::ParallelBoard> Board;

void ForgetPorts() {
  for (TRealPort& p : Ports) {
    if (p.Access == TAccess::Ppdev) {
      ::ioctl(p.Fd, PPRELEASE);
      ::close(p.Fd);
    }
#ifdef ZORFEL_HAVE_DIRECT_IO
    if (p.Access == TAccess::Direct) ::ioperm(p.Base, 3, 0);
#endif
  }
  Ports.clear();
}

// Releases the claimed ports when the process ends.
struct TCleanup {
  ~TCleanup() {
    std::lock_guard<std::mutex> guard(Lock);
    ForgetPorts();
  }
} Cleanup;

void WarnOnce(std::uint32_t port, const std::string& why) {
  if (Warned) return;
  Warned = true;
  std::fprintf(stderr,
               "Zorfel port I/O: cannot reach the parallel port at 0x%X (%s); the parallel board is "
               "treated as absent and its transactions fail.\n",
               static_cast<unsigned>(port), why.c_str());
}

std::string Path(const std::string& tail) {
  std::string root = SysRoot;
  if (root.empty() || root.back() != '/') root += '/';
  return root + tail;
}

// The ppdev device whose port holds this address, or "" with its base unset.
std::string FindPpdev(std::uint32_t port, std::uint32_t& base) {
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
      found = Path("dev/" + name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

#ifdef ZORFEL_HAVE_DIRECT_IO
// A port answers when its data latch or its control register reads back
// what was written (the test the kernel's own parallel-port driver makes).
// Each register gets its old value back.
bool DirectPortAnswers(std::uint32_t base) {
  const std::uint8_t data = ::inb(base);
  ::outb(0xAA, base);
  const std::uint8_t a = ::inb(base);
  ::outb(0x55, base);
  const std::uint8_t b = ::inb(base);
  ::outb(data, base);
  if (a == 0xAA && b == 0x55) return true;
  const std::uint8_t control = ::inb(base + 2);
  ::outb(0x0C, base + 2);
  const std::uint8_t c = ::inb(base + 2) & 0x0F;
  ::outb(0x0E, base + 2);
  const std::uint8_t e = ::inb(base + 2) & 0x0F;
  ::outb(control, base + 2);
  return c == 0x0C && e == 0x0E;
}
#endif

TRealPort& Decide(std::uint32_t port) {
  for (TRealPort& p : Ports)
    if (port >= p.Base && port <= p.Base + 2) return p;

  TRealPort p;
  std::uint32_t base = 0;
  const std::string device = FindPpdev(port, base);
  if (!device.empty()) {
    p.Base = base;
    int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      WarnOnce(port, device + ": " + std::strerror(errno));
    } else if (::ioctl(fd, PPCLAIM) != 0) {
      WarnOnce(port, "cannot claim " + device + ": " + std::strerror(errno));
      ::close(fd);
    } else {
      p.Access = TAccess::Ppdev;
      p.Fd = fd;
    }
    Ports.push_back(p);
    return Ports.back();
  }

  // Parallel ports sit on 4-aligned bases (0x378, 0x278, 0x3BC).
  p.Base = port & ~std::uint32_t{3};
  std::string why = "no parallel-port device (ppdev) with that base address";
#ifdef ZORFEL_HAVE_DIRECT_IO
  if (AllowDirect) {
    if (p.Base > 0xFFFF - 2) {
      why += ", and the address is beyond the I/O space";
    } else if (::ioperm(p.Base, 3, 1) != 0) {
      why += ", and no direct port access: " + std::string(std::strerror(errno));
    } else if (!DirectPortAnswers(p.Base)) {
      ::ioperm(p.Base, 3, 0);
      why += ", and no port answers there";
    } else {
      p.Access = TAccess::Direct;
    }
  }
#endif
  if (p.Access == TAccess::None) WarnOnce(port, why);
  Ports.push_back(p);
  return Ports.back();
}

std::uint8_t RealRead(std::uint32_t port) {
  TRealPort& p = Decide(port);
  const std::uint32_t offset = port - p.Base;
  switch (p.Access) {
    case TAccess::Ppdev: {
      unsigned char v = kIdleRead;
      const unsigned long request = offset == 0 ? PPRDATA : offset == 1 ? PPRSTATUS : PPRCONTROL;
      if (::ioctl(p.Fd, request, &v) != 0) return kIdleRead;
      return v;
    }
    case TAccess::Direct:
#ifdef ZORFEL_HAVE_DIRECT_IO
      return ::inb(port);
#endif
    case TAccess::None:
      break;
  }
  return kIdleRead;
}

void RealWrite(std::uint32_t port, std::uint8_t value) {
  TRealPort& p = Decide(port);
  const std::uint32_t offset = port - p.Base;
  switch (p.Access) {
    case TAccess::Ppdev: {
      unsigned char v = value;
      if (offset == 0) ::ioctl(p.Fd, PPWDATA, &v);
      if (offset == 2) ::ioctl(p.Fd, PPWCONTROL, &v);
      break;  // the status register takes no writes
    }
    case TAccess::Direct:
#ifdef ZORFEL_HAVE_DIRECT_IO
      ::outb(value, port);
#endif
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

void PortIoSetHookForTesting(PortIoReadHook read, PortIoWriteHook write, void* context) {
  std::lock_guard<std::mutex> guard(Lock);
  HookRead = read;
  HookWrite = write;
  HookContext = context;
}

void PortIoResetForTesting(const char* sysRoot, int allowDirectAccess) {
  std::lock_guard<std::mutex> guard(Lock);
  ForgetPorts();
  SysRoot = sysRoot != nullptr ? sysRoot : "/";
  AllowDirect = allowDirectAccess != 0;
  Warned = false;
  Board.reset();
  BoardWorld = 0;
}

const char* PortIoBackendName(std::uint32_t port) {
  std::lock_guard<std::mutex> guard(Lock);
  if (HookRead != nullptr || HookWrite != nullptr) return "hook";
  if (SimBoard() != nullptr) return "simulated";
  switch (Decide(port).Access) {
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
