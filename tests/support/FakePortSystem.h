#pragma once
// A made-up machine for the port-I/O library's real backend: a system root
// whose /proc/sys/dev/parport entries and /dev nodes are plain files, with
// ppdev's rules kept by TFakePpdev, and the system calls of one program on
// it, each logged. Further programs on the same root hold or use the port as
// others would.
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "FakePpdev.h"
#include "Portio.h"

inline std::string FakePortHex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// One program's system calls on the fake root: a device node opens (unless
// OpenResult says otherwise) and is served by the ppdev rules; the calls made
// on it and on the I/O ports are logged. Direct access reaches a port whose
// data latch and control register read back what was written.
class TFakePortSystem {
 public:
  explicit TFakePortSystem(const std::filesystem::path& root) : Kernel(root) {
    Kernel.Port = [this](unsigned long request, void* arg) { return Port(request, arg); };
  }

  PortIoSystemCalls Calls(unsigned claimBoundMs) {
    PortIoSystemCalls c{};
    c.Context = this;
    c.Open = [](void* self, const char* path) { return Me(self).Open(path); };
    c.Ioctl = [](void* self, int fd, unsigned long request, void* arg) {
      return Me(self).Ioctl(fd, request, arg);
    };
    c.Close = [](void* self, int fd) { Me(self).Close(fd); };
    c.Ioperm = [](void* self, unsigned long from, unsigned long count, int on) {
      Me(self).Note("ioperm " + FakePortHex(static_cast<unsigned>(from)) + " " +
                    std::to_string(count) + " " + std::to_string(on));
      return Me(self).IopermResult;
    };
    c.In = [](void* self, std::uint16_t port) { return Me(self).Registers[port & 3]; };
    c.Out = [](void* self, std::uint8_t value, std::uint16_t port) {
      Me(self).Registers[port & 3] = value;
      if (Me(self).Logging) Me(self).Note("out " + FakePortHex(port) + " " + FakePortHex(value));
    };
    c.ClaimBoundMs = claimBoundMs;
    return c;
  }

  // This program's own calls, as another program makes them.
  int Open(const std::string& path) {
    if (!std::filesystem::exists(path)) return -ENOENT;
    if (OpenResult != 0) return OpenResult;
    Note("open " + std::filesystem::path(path).filename().string());
    return Kernel.Open(path);
  }
  int Ioctl(int fd, unsigned long request, void* arg = nullptr) {
    if (request == PPCLAIM) {
      Note("claim");
      if (ClaimResult != 0) return ClaimResult;
    }
    if (request == PPRELEASE) Note("release");
    return Kernel.Ioctl(fd, request, arg);
  }
  void Close(int fd) {
    Note("close");
    Kernel.Close(fd);
  }
  // Opens and claims the port's device: the port is this program's.
  int Take(const std::filesystem::path& device) {
    const int fd = Open(device.string());
    return fd >= 0 && Ioctl(fd, PPCLAIM) == 0 ? fd : -1;
  }

  void Note(const std::string& what) {
    std::lock_guard<std::mutex> guard(Mutex);
    Log.push_back(what);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(Mutex);
    return Log;
  }
  // The calls logged since the first `from`.
  std::vector<std::string> CallsSince(std::size_t from) {
    const std::vector<std::string> all = Calls();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                    all.end());
  }
  TPpdevShared& Shared() { return Kernel.Shared(); }

  int OpenResult = 0;  // an -errno for every open of a node that is there
  int ClaimResult = 0;
  int SetModeResult = 0;
  int IopermResult = 0;
  bool Logging = false;  // of direct writes
  std::uint8_t Registers[3] = {0xFF, 0x78, 0x0F};

 private:
  static TFakePortSystem& Me(void* self) { return *static_cast<TFakePortSystem*>(self); }
  // The calls the kernel lets through to the port.
  int Port(unsigned long request, void* arg) {
    // The mode and the direction travel as ints, register bytes as bytes.
    const bool intArg = request == PPSETMODE || request == PPDATADIR;
    const int value = intArg ? *static_cast<int*>(arg) : 0;
    switch (request) {
      case PPSETMODE:
        Note(value == IEEE1284_MODE_COMPAT ? "mode compat" : "mode " + FakePortHex(value));
        return SetModeResult;
      case PPDATADIR:
        Note("datadir " + std::to_string(value));
        return 0;
      case PPWDATA:
        Note("data " + FakePortHex(*static_cast<unsigned char*>(arg)));
        return 0;
      case PPWCONTROL:
        Note("control " + FakePortHex(*static_cast<unsigned char*>(arg)));
        return 0;
      case PPRSTATUS:
        *static_cast<unsigned char*>(arg) = 0x78;
        return 0;
      default:
        return 0;
    }
  }

  TFakePpdev Kernel;
  std::mutex Mutex;
  std::vector<std::string> Log;
};
