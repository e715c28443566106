#pragma once
// A made-up machine for the port-I/O library's real backend: a system root
// whose /proc/sys/dev/parport entries and /dev nodes are plain files, and
// the system calls behind the port, each logged. A claim can be held as if
// another program had the port.
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Portio.h"
#include "ScratchFolder.h"

struct TFakePortRoot {
  TScratchFolder Scratch{"zorfel-portio"};
  std::filesystem::path Path = Scratch.Path;
  TFakePortRoot() {
    std::filesystem::create_directories(Path / "proc/sys/dev/parport");
    std::filesystem::create_directories(Path / "dev");
  }
  // withNode false: the kernel drives the port, but the ppdev module that
  // gives it a device is not loaded.
  void AddPort(int n, unsigned base, bool withNode = true) {
    const std::filesystem::path dir =
        Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "base-addr") << base << '\t' << base + 0x400 << '\n';
    if (withNode) std::ofstream(Path / "dev" / ("parport" + std::to_string(n))) << "";
  }
};

inline std::string FakePortHex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// A device node of the fake root opens (unless OpenResult says otherwise);
// the calls made on it and on the I/O ports are logged. Direct access
// reaches a port whose data latch and control register read back what was
// written.
class TFakePortSystem {
 public:
  PortIoSystemCalls Calls(unsigned claimBoundMs) {
    PortIoSystemCalls c{};
    c.Context = this;
    c.Open = [](void* self, const char* path) { return Me(self).Open(path); };
    c.Ioctl = [](void* self, int fd, unsigned long request, void* arg) {
      return Me(self).Ioctl(fd, request, arg);
    };
    c.Close = [](void* self, int) { Me(self).Note("close"); };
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

  void Note(const std::string& what) {
    std::lock_guard<std::mutex> guard(Mutex);
    Log.push_back(what);
    Changed.notify_all();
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
  // Another program takes the port: claims wait from now on.
  void Hold() {
    std::lock_guard<std::mutex> guard(Mutex);
    Held = true;
  }
  // Lets held claims come back; true once `entry` is logged `times` times.
  bool LetGoAndAwait(const std::string& entry, long times = 1) {
    std::unique_lock<std::mutex> lock(Mutex);
    Held = false;
    Changed.notify_all();
    return Changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::count(Log.begin(), Log.end(), entry) >= times; });
  }

  bool Held = false;   // a claim waits until LetGoAndAwait; set before use or by Hold
  int OpenResult = 0;  // an -errno for every open of a node that is there
  int ClaimResult = 0;
  int SetModeResult = 0;
  int IopermResult = 0;
  bool Logging = false;  // of direct writes
  std::uint8_t Registers[3] = {0xFF, 0x78, 0x0F};

 private:
  static TFakePortSystem& Me(void* self) { return *static_cast<TFakePortSystem*>(self); }
  int Open(const char* path) {
    if (!std::filesystem::exists(path)) return -ENOENT;
    if (OpenResult != 0) return OpenResult;
    Note("open " + std::filesystem::path(path).filename().string());
    return 7;
  }
  int Ioctl(int, unsigned long request, void* arg) {
    // The mode and the direction travel as ints, register bytes as bytes.
    const bool intArg = request == PPSETMODE || request == PPDATADIR;
    const int value = intArg ? *static_cast<int*>(arg) : 0;
    switch (request) {
      case PPCLAIM: {
        Note("claim");
        std::unique_lock<std::mutex> lock(Mutex);
        Changed.wait(lock, [&] { return !Held; });
        return ClaimResult;
      }
      case PPSETMODE:
        Note(value == IEEE1284_MODE_COMPAT ? "mode compat" : "mode " + FakePortHex(value));
        return SetModeResult;
      case PPDATADIR:
        Note("datadir " + std::to_string(value));
        return 0;
      case PPRELEASE:
        Note("release");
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

  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::string> Log;
};
