// The port-I/O driver library: the simulated board behind ZORFEL_SIM, the
// test hook, a real port that cannot be reached behaving as an absent board,
// never as an answering one, and the real port's decisions on a made-up
// system (ppdev claim and set-up, a port held elsewhere, a port without its
// ppdev device).
#include "Portio.h"

#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SimWorldEnv.h"

namespace {

namespace fs = std::filesystem;

// A fake system root: /proc/sys/dev/parport entries and /dev nodes that are
// plain files, so discovery works and the claim of the device fails.
struct FakeRoot {
  TScratchFolder Scratch{"zorfel-portio"};
  fs::path Path = Scratch.Path;
  FakeRoot() {
    fs::create_directories(Path / "proc/sys/dev/parport");
    fs::create_directories(Path / "dev");
  }
  // withNode false: the kernel drives the port, but the ppdev module that
  // gives it a device is not loaded.
  void AddPort(int n, unsigned base, bool withNode = true) {
    const fs::path dir = Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n));
    fs::create_directories(dir);
    std::ofstream(dir / "base-addr") << base << '\t' << base + 0x400 << '\n';
    if (withNode) std::ofstream(Path / "dev" / ("parport" + std::to_string(n))) << "";
  }
};

std::string Hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// The system behind the real port. A device node of the fake root opens; the
// calls made on it and on the I/O ports are logged. Direct access reaches a
// port whose data latch and control register read back what was written.
class TFakeSystem {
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
      Me(self).Note("ioperm " + Hex(static_cast<unsigned>(from)) + " " + std::to_string(count) +
                    " " + std::to_string(on));
      return Me(self).IopermResult;
    };
    c.In = [](void* self, std::uint16_t port) { return Me(self).Registers[port & 3]; };
    c.Out = [](void* self, std::uint8_t value, std::uint16_t port) {
      Me(self).Registers[port & 3] = value;
      if (Me(self).Logging) Me(self).Note("out " + Hex(port) + " " + Hex(value));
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
  // Lets a held claim come back; true once `entry` is logged.
  bool LetGoAndAwait(const std::string& entry) {
    std::unique_lock<std::mutex> lock(Mutex);
    Held = false;
    Changed.notify_all();
    return Changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::find(Log.begin(), Log.end(), entry) != Log.end(); });
  }

  bool Held = false;  // a claim waits until LetGoAndAwait
  int ClaimResult = 0;
  int SetModeResult = 0;
  int IopermResult = 0;
  bool Logging = false;  // of direct writes
  std::uint8_t Registers[3] = {0xFF, 0x78, 0x0F};

 private:
  static TFakeSystem& Me(void* self) { return *static_cast<TFakeSystem*>(self); }
  int Open(const char* path) {
    if (!fs::exists(path)) return -ENOENT;
    Note("open " + fs::path(path).filename().string());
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
        Note(value == IEEE1284_MODE_COMPAT ? "mode compat" : "mode " + Hex(value));
        return SetModeResult;
      case PPDATADIR:
        Note("datadir " + std::to_string(value));
        return 0;
      case PPRELEASE:
        Note("release");
        return 0;
      case PPWDATA:
        Note("data " + Hex(*static_cast<unsigned char*>(arg)));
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

// Every test leaves the library as it found it: no hook, no decided ports,
// and never direct port access to the machine's own ports.
struct PortioFixture : ::testing::Test {
  PortioFixture() { PortIoResetForTesting(Root.Path.c_str(), 0); }
  ~PortioFixture() override {
    PortIoSetHookForTesting(nullptr, nullptr, nullptr);
    PortIoResetForTesting(Root.Path.c_str(), 0);
    PortIoSetSystemForTesting(nullptr);
  }
  // The real backend on the made-up system, with no simulated world.
  void UseFakeSystem(bool allowDirect, unsigned claimBoundMs = 60000) {
    const PortIoSystemCalls calls = System.Calls(claimBoundMs);
    PortIoSetSystemForTesting(&calls);
    PortIoResetForTesting(Root.Path.c_str(), allowDirect ? 1 : 0);
  }
  FakeRoot Root;
  TFakeSystem System;
  TSimWorldEnv NoWorld{""};
};

TEST_F(PortioFixture, SimulatedBoardIsWiredToTheLines) {
  TSimWorldEnv env("rtd2120");
  sim::I2cLineBus& lines = env.World()->Lines();
  EXPECT_STREQ(PortIoBackendName(0x378), "simulated");
  // At power-up both lines are released; status bit 7 reads SDA inverted.
  EXPECT_EQ(PortIoReadByte(0x379) & 0x80, 0);
  PortIoWriteByte(0x378, 0x80);  // data bit 7 pulls SDA low
  EXPECT_FALSE(lines.Sda());
  EXPECT_EQ(PortIoReadByte(0x379) & 0x80, 0x80);
  EXPECT_EQ(PortIoReadByte(0x378), 0x80);  // the data latch reads back
  PortIoWriteByte(0x378, 0x7F);            // every other data bit is not SDA
  EXPECT_TRUE(lines.Sda());
  PortIoWriteByte(0x37A, 0x07);  // control bit 3 is SCL
  EXPECT_FALSE(lines.Scl());
  PortIoWriteByte(0x37A, 0x08);
  EXPECT_TRUE(lines.Scl());
  // Another base reaches the same simulated board.
  PortIoWriteByte(0x278, 0x80);
  EXPECT_FALSE(lines.Sda());
  PortIoWriteByte(0x278, 0x00);
}

TEST_F(PortioFixture, HookTakesEveryAccess) {
  struct Log {
    std::vector<std::pair<std::uint32_t, int>> Writes;
    int Reads = 0;
  } log;
  PortIoSetHookForTesting(
      [](void* c, std::uint32_t port) -> std::uint8_t {
        ++static_cast<Log*>(c)->Reads;
        return static_cast<std::uint8_t>(port);
      },
      [](void* c, std::uint32_t port, std::uint8_t v) {
        static_cast<Log*>(c)->Writes.emplace_back(port, v);
      },
      &log);
  TSimWorldEnv env("mtv512");  // even with a simulated world
  PortIoWriteByte(0x37A, 0x0F);
  EXPECT_EQ(PortIoReadByte(0x379), 0x79);
  EXPECT_STREQ(PortIoBackendName(0x378), "hook");
  ASSERT_EQ(log.Writes.size(), 1u);
  EXPECT_EQ(log.Writes[0], std::make_pair(0x37Au, 0x0F));
  EXPECT_EQ(log.Reads, 1);
  EXPECT_TRUE(env.World()->Lines().Scl());
}

TEST_F(PortioFixture, UnreachablePortReadsAsAReleasedLineAndSaysSoOnce) {
  testing::internal::CaptureStderr();
  PortIoWriteByte(0x378, 0x80);
  EXPECT_EQ(PortIoReadByte(0x379), 0x7F);  // bit 7 clear: SDA high, no acknowledge
  EXPECT_EQ(PortIoReadByte(0x279), 0x7F);
  EXPECT_STREQ(PortIoBackendName(0x378), "none");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("0x378"), std::string::npos) << err;
  EXPECT_EQ(err.find("0x278"), std::string::npos) << "said more than once: " << err;
}

TEST_F(PortioFixture, PpdevIsFoundByItsBaseAddress) {
  Root.AddPort(0, 0x3BC);
  Root.AddPort(1, 0x378);
  testing::internal::CaptureStderr();
  // The device for 0x378 is parport1; a plain file cannot be claimed, and the
  // port then counts as unreachable.
  EXPECT_EQ(PortIoReadByte(0x37A), 0x7F);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot claim " + (Root.Path / "dev/parport1").string()), std::string::npos)
      << err;

  PortIoResetForTesting(Root.Path.c_str(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PortIoReadByte(0x279), 0x7F);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no parallel-port device"), std::string::npos) << err;
}

// A claimed port is set to compatibility mode with the data lines driven,
// before anything is written; a port that cannot be set up so is given back.
TEST_F(PortioFixture, PpdevPortIsClaimedInCompatibilityModeWithForwardData) {
  struct Case {
    const char* Name;
    int ClaimResult;
    int SetModeResult;
    const char* Backend;
    std::vector<std::string> Calls;
    const char* Line;
  };
  const Case cases[] = {
      {"claimed",
       0,
       0,
       "ppdev",
       {"open parport0", "claim", "mode compat", "datadir 0", "data 80"},
       ""},
      {"claim refused", -EIO, 0, "none", {"open parport0", "claim", "close"}, "cannot claim"},
      {"mode refused",
       0,
       -EINVAL,
       "none",
       {"open parport0", "claim", "mode compat", "release", "close"},
       "compatibility mode"},
  };
  Root.AddPort(0, 0x378);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    System.ClaimResult = c.ClaimResult;
    System.SetModeResult = c.SetModeResult;
    UseFakeSystem(false);
    const std::size_t before = System.Calls().size();
    testing::internal::CaptureStderr();
    PortIoWriteByte(0x378, 0x80);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(PortIoBackendName(0x378), c.Backend);
    const std::vector<std::string> all = System.Calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.Calls);
    if (*c.Line == '\0') {
      EXPECT_EQ(err, "");
      EXPECT_EQ(PortIoReadByte(0x379), 0x78);
    } else {
      EXPECT_NE(err.find(c.Line), std::string::npos) << err;
    }
  }
  // Forgetting the claimed port gives it back.
  System.ClaimResult = 0;
  System.SetModeResult = 0;
  UseFakeSystem(false);
  PortIoWriteByte(0x378, 0x00);
  PortIoResetForTesting(Root.Path.c_str(), 0);
  const std::vector<std::string> all = System.Calls();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"release", "close"}));
}

// PPCLAIM sleeps while another program holds the port. The wait is bounded
// (here by nothing at all), the port is then reported busy, and the claim
// that comes back late gives the port straight back.
TEST_F(PortioFixture, PortHeldByAnotherProgramIsBusyAfterABoundedWait) {
  Root.AddPort(0, 0x378);
  System.Held = true;
  UseFakeSystem(false, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("busy"), std::string::npos) << err;
  EXPECT_STREQ(PortIoBackendName(0x378), "none");
  ASSERT_TRUE(System.LetGoAndAwait("close"));
  EXPECT_EQ(System.Calls(),
            (std::vector<std::string>{"open parport0", "claim", "release", "close"}));
}

// The kernel drives the port but the ppdev module is not loaded: the message
// says to load it, and root reaches the port directly instead.
TEST_F(PortioFixture, PortWithoutItsPpdevDeviceNamesTheModuleAndRootGoesDirect) {
  struct Case {
    const char* Name;
    bool AllowDirect;
    int IopermResult;
    const char* Backend;
    std::vector<std::string> Words;
  };
  const Case cases[] = {
      {"no direct access here", false, 0, "none", {"ppdev", "modprobe ppdev"}},
      {"not root", true, -EPERM, "none", {"ppdev", "modprobe ppdev", std::strerror(EPERM)}},
      {"root", true, 0, "direct", {}},
  };
  Root.AddPort(1, 0x378, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    System.IopermResult = c.IopermResult;
    UseFakeSystem(c.AllowDirect);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(PortIoBackendName(0x378), c.Backend);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.Words.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const std::string& w : c.Words)
      EXPECT_NE(err.find(w), std::string::npos) << w << ": " << err;
  }
  // Directly, the bytes go to the port's own registers.
  System.Logging = true;
  PortIoWriteByte(0x37A, 0x0D);
  EXPECT_EQ(PortIoReadByte(0x378), System.Registers[0]);
  PortIoResetForTesting(Root.Path.c_str(), 0);
  const std::vector<std::string> all = System.Calls();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"out 37A D", "ioperm 378 3 0"}));
}

}  // namespace
