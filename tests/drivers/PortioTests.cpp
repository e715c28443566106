// The port-I/O driver library: the simulated board behind ZORFEL_SIM, the
// test hook, a real port that cannot be reached behaving as an absent board,
// never as an answering one, each problem said once, and the real port's
// decisions on a made-up system (ppdev claim and set-up held for a session,
// a port held elsewhere and tried again, a port without its ppdev device).
#include "Portio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakePortSystem.h"
#include "SimWorldEnv.h"

namespace {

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
  TFakePortRoot Root;
  TFakePortSystem System{Root.Path};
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

// Polls for a condition another thread brings about; false after a long
// while, so a test that fails still ends.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lines of `err` that hold `word`.
int Lines(const std::string& err, const std::string& word) {
  int n = 0;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    if (err.substr(start, end - start).find(word) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

// A port met again and again, through any of its registers, is said once;
// another port has its own line.
TEST_F(PortioFixture, UnreachablePortReadsAsAReleasedLineAndEachPortIsSaidOnce) {
  testing::internal::CaptureStderr();
  PortIoWriteByte(0x378, 0x80);
  EXPECT_EQ(PortIoReadByte(0x379), 0x7F);  // bit 7 clear: SDA high, no acknowledge
  EXPECT_STREQ(PortIoBackendName(0x378), "none");
  EXPECT_EQ(PortIoReadByte(0x279), 0x7F);
  EXPECT_EQ(PortIoReadByte(0x27A), 0x7F);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(err, "0x378"), 1) << err;
  EXPECT_EQ(Lines(err, "0x278"), 1) << err;
  EXPECT_EQ(Lines(err, "0x"), 2) << err;
}

// Another reason at the same port is news; the same one again, in a later
// session or outside any, is not. A port the user may not open names the
// udev rule that opens it and how to apply it to a port already there.
TEST_F(PortioFixture, EachProblemIsSaidOnce) {
  struct Step {
    const char* Name;
    int OpenResult;
    int ClaimResult;
    bool InSession;
    std::vector<std::string> Said;  // words of the one new line; none: silence
  };
  const Step steps[] = {
      {"claim refused", 0, -EIO, true, {"0x378", "cannot claim", std::strerror(EIO)}},
      {"refused again, next session", 0, -EIO, true, {}},
      {"refused again, outside a session", 0, -EIO, false, {}},
      {"refused for another reason", 0, -ENOMEM, true, {"cannot claim", std::strerror(ENOMEM)}},
      {"not allowed",
       -EACCES,
       0,
       true,
       {"no permission to open " + (Root.Path / "dev/parport0").string(), std::strerror(EACCES),
        "packaging/udev/70-zorfel.rules", "udevadm trigger --subsystem-match=ppdev"}},
      {"not allowed again", -EACCES, 0, false, {}},
      {"not permitted", -EPERM, 0, true, {"packaging/udev/70-zorfel.rules"}},
  };
  Root.AddPort(0, 0x378);
  UseFakeSystem(false);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    System.OpenResult = step.OpenResult;
    System.ClaimResult = step.ClaimResult;
    testing::internal::CaptureStderr();
    if (step.InSession) {
      PortIoOpenSession(0x378);
      PortIoWriteByte(0x378, 0x5F);
      EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
      PortIoCloseSession(0x378);
    } else {
      EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (step.Said.empty()) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(Lines(err, ""), 1) << err;
    for (const std::string& w : step.Said)
      EXPECT_NE(err.find(w), std::string::npos) << w << ": " << err;
  }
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

// A session claims the port at its first access and sets it to
// compatibility mode with the data lines driven before anything is written;
// it keeps the port for every access and gives it back at its close. A port
// that cannot be set up so is given back at once.
TEST_F(PortioFixture, SessionClaimsThePortInCompatibilityModeUntilItCloses) {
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
       {"open parport0", "claim", "mode compat", "datadir 0", "data 80", "control D", "release",
        "close"},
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
    PortIoOpenSession(0x378);
    PortIoWriteByte(0x378, 0x80);
    EXPECT_STREQ(PortIoBackendName(0x378), c.Backend);
    EXPECT_EQ(PortIoReadByte(0x379), *c.Line == '\0' ? 0x78 : 0x7F);
    PortIoWriteByte(0x37A, 0x0D);
    PortIoCloseSession(0x378);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(System.CallsSince(before), c.Calls);
    if (*c.Line == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.Line), std::string::npos) << err;
    }
  }

  System.ClaimResult = 0;
  System.SetModeResult = 0;
  UseFakeSystem(false);
  const std::vector<std::string> claimed = {"open parport0", "claim", "mode compat", "datadir 0"};
  const std::vector<std::string> givenBack = {"release", "close"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Outside a session, each access has the port for itself alone.
  std::size_t before = System.Calls().size();
  PortIoWriteByte(0x378, 0x80);
  EXPECT_EQ(PortIoReadByte(0x379), 0x78);
  EXPECT_EQ(System.CallsSince(before),
            join(join(join(claimed, {"data 80"}), givenBack), join(claimed, givenBack)));
  // Sessions on one base nest: the last close gives the port back; a close
  // without its open gives nothing back.
  before = System.Calls().size();
  PortIoOpenSession(0x378);
  PortIoOpenSession(0x378);
  PortIoWriteByte(0x378, 0x80);
  PortIoCloseSession(0x378);
  PortIoCloseSession(0x278);
  EXPECT_EQ(System.CallsSince(before), join(claimed, {"data 80"}));
  PortIoCloseSession(0x378);
  EXPECT_EQ(System.CallsSince(before), join(join(claimed, {"data 80"}), givenBack));
}

// Another program on the same port: it holds the port and keeps writing to
// it, on a thread of its own, until the test is done with it. Closing its
// file lets go of the port without ppdev's lock, so a test that fails still
// ends.
class TOtherProgram {
 public:
  explicit TOtherProgram(const std::filesystem::path& root) : System(root) {
    Fd = System.Take(root / "dev/parport0");
  }
  ~TOtherProgram() {
    if (Fd >= 0) System.Close(Fd);
    Stop = true;
    if (Writer.joinable()) Writer.join();
  }
  // Writes on and on from now; Writes() counts those done.
  void KeepWriting() {
    Writer = std::thread([this] {
      unsigned char v = 0;
      while (!Stop && System.Ioctl(Fd, PPWDATA, &v) == 0) ++Done;
    });
  }
  // One write made on a thread of its own: a write that hangs shows as
  // not done, and the test goes on.
  std::future<int> WriteOnce() {
    return std::async(std::launch::async, [this] {
      unsigned char v = 0x5F;
      return System.Ioctl(Fd, PPWDATA, &v);
    });
  }
  long Writes() const { return Done; }
  // Gives the port back and closes the file as a program does at its end.
  bool ReleaseAndClose() {
    const bool released = System.Ioctl(Fd, PPRELEASE) == 0;
    Stop = true;
    if (Writer.joinable()) Writer.join();
    System.Close(Fd);
    Fd = -1;
    return released;
  }

  TFakePortSystem System;
  int Fd = -1;

 private:
  std::atomic<bool> Stop{false};
  std::atomic<long> Done{0};
  std::thread Writer;
};

bool Within(std::future<int>& f, int seconds = 20) {
  return f.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// The kernel names the holder of a port that another program has: the port
// is busy at once, with no claim made (a claim would sleep in ppdev's lock
// and stop the holder's every call). The holder writes on throughout, the
// port is reported busy once, and the next session, the port free by then,
// has it.
TEST_F(PortioFixture, APortTheKernelNamesAHolderForIsBusyWithoutAClaim) {
  Root.AddPort(0, 0x378);
  UseFakeSystem(false, 500);
  {
    TOtherProgram holder(Root.Path);
    ASSERT_GE(holder.Fd, 0);
    ASSERT_EQ(Root.Holder(0), "ppdev0");
    holder.KeepWriting();
    testing::internal::CaptureStderr();
    for (int selection = 0; selection < 2; ++selection) {
      PortIoOpenSession(0x378);
      EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
      EXPECT_STREQ(PortIoBackendName(0x378), "none");
      PortIoCloseSession(0x378);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(err, "busy"), 1) << err;
    EXPECT_EQ(Lines(err, "ppdev0"), 1) << err;
    EXPECT_EQ(System.Calls(),
              (std::vector<std::string>{"open parport0", "close", "open parport0", "close"}));
    EXPECT_EQ(System.Shared().Slept.load(), 0);
    const long before = holder.Writes();
    ASSERT_TRUE(WaitUntil([&] { return holder.Writes() > before; }));
    EXPECT_TRUE(holder.ReleaseAndClose());
  }
  EXPECT_EQ(Root.Holder(0), "none");
  const std::size_t before = System.Calls().size();
  PortIoOpenSession(0x378);
  EXPECT_EQ(PortIoReadByte(0x379), 0x78);
  PortIoCloseSession(0x378);
  EXPECT_EQ(System.CallsSince(before),
            (std::vector<std::string>{"open parport0", "claim", "mode compat", "datadir 0",
                                      "release", "close"}));
}

// Where the holder cannot be looked up, the claim is made and sleeps in
// ppdev's lock, and the holder's next call waits behind it. At the bound the
// claim is ended (EINTR) and its file closed: the port counts as busy, the
// holder's call goes through, no claim is left asleep, and the holder can
// still give the port back and close.
TEST_F(PortioFixture, AClaimThatMustWaitEndsAtItsBoundAndFreesTheHolder) {
  Root.AddPort(0, 0x378);
  Root.HideHolder(0);
  UseFakeSystem(false, 500);
  // Declared first, so that a holder stuck behind a claim is closed (and
  // let go) before the write is waited for.
  std::future<int> write;
  TOtherProgram holder(Root.Path);
  ASSERT_GE(holder.Fd, 0);
  std::thread caller([&] {
    // Once the claim has slept, the holder writes.
    if (WaitUntil([&] { return System.Shared().Slept.load() == 1; })) write = holder.WriteOnce();
  });
  testing::internal::CaptureStderr();
  PortIoOpenSession(0x378);
  EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
  PortIoCloseSession(0x378);
  const std::string err = testing::internal::GetCapturedStderr();
  caller.join();
  EXPECT_NE(err.find("busy"), std::string::npos) << err;
  // On a loaded machine the woken claim may come back after the caller's
  // grace; its thread then closes the file.
  EXPECT_TRUE(WaitUntil([&] { return System.Calls().size() >= 3; }));
  EXPECT_EQ(System.Calls(), (std::vector<std::string>{"open parport0", "claim", "close"}));
  EXPECT_EQ(System.Shared().Sleeping.load(), 0) << "a claim is left asleep in ppdev's lock";
  EXPECT_EQ(System.Shared().Interrupted.load(), 1);
  ASSERT_TRUE(write.valid()) << "the claim never slept";
  ASSERT_TRUE(Within(write)) << "the holder is stuck behind the claim";
  EXPECT_EQ(write.get(), 0);
  EXPECT_TRUE(holder.ReleaseAndClose());
}

// What the kernel names as the port's holder tells who has it: its printer
// driver (lpN), another ppdev program (ppdevN), or some other driver. Each
// is busy at once, with no claim made.
TEST_F(PortioFixture, TheBusyLineSaysWhoTheKernelNamesAsTheHolder) {
  const struct {
    const char* Holder;
    const char* Said;
  } cases[] = {
      {"lp0", "is busy: the kernel's printer driver holds the port (lp0)"},
      {"ppdev0", "is busy: another program holds the port (ppdev0)"},
      {"plip0", "is busy: the port is held by plip0"},
  };
  Root.AddPort(0, 0x378);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Holder);
    std::ofstream(Root.Path / "proc/sys/dev/parport/parport0/devices/active") << c.Holder << '\n';
    UseFakeSystem(false);
    const std::size_t before = System.Calls().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(err, ""), 1) << err;
    EXPECT_NE(err.find(c.Said), std::string::npos) << err;
    EXPECT_EQ(System.CallsSince(before), (std::vector<std::string>{"open parport0", "close"}));
  }
}

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Another program asleep in a claim of parport1 (a third holds that port)
// keeps ppdev's one lock, so every ppdev call of every program on every port
// waits until the holder lets go; our claim of the free parport0 too. Past
// the bound and a short grace the caller stops waiting: the port is busy,
// and a selection while that claim is still out is busy at once, without a
// descriptor or a thread more. Once the sleeper's wait ends, the claim's
// thread gives its file back by itself: parport0 is free again, nothing is
// left open or asleep, and the next selection claims the port.
TEST_F(PortioFixture, AClaimStuckBehindASleeperOnAnotherPortIsGivenUpAndEndsByItself) {
  Root.AddPort(0, 0x378);
  Root.AddPort(1, 0x278);
  UseFakeSystem(false, 20);
  TSleeperOnAPort other(Root.Path, 1, std::chrono::seconds(30));
  ASSERT_TRUE(other.Held);
  ASSERT_TRUE(WaitUntil([&] { return other.Sleeping() == 1; }));
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  for (int selection = 0; selection < 2; ++selection) {
    PortIoOpenSession(0x378);
    EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
    EXPECT_STREQ(PortIoBackendName(0x378), "none");
    PortIoCloseSession(0x378);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  // Tens of milliseconds are allowed; the sleeper would keep a caller that
  // waits for it 30 s.
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(other.Sleeping(), 1) << "the sleeper was let go before the caller came back";
  EXPECT_EQ(Lines(err, "0x378"), 2) << err;
  EXPECT_EQ(Lines(err, "busy"), 2) << err;
  EXPECT_EQ(Lines(err, "ppdev's lock"), 2) << err;
  EXPECT_EQ(Count(System.Calls(), "open parport0"), 1);
  EXPECT_EQ(Count(System.Calls(), "close"), 0) << "the caller closed the file its claim still uses";

  other.LetGo();
  ASSERT_TRUE(Within(other.Claim));
  EXPECT_EQ(other.Claim.get(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(System.Calls(), "close") == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return Root.Holder(0) == "none"; }));
  EXPECT_EQ(other.Sleeping(), 0) << "a claim is left asleep in ppdev's lock";
  const std::vector<std::string> calls = System.Calls();
  EXPECT_EQ(Count(calls, "open parport0"), Count(calls, "close")) << "a descriptor is left open";

  // The thread counts its claim as over just after its close; until then a
  // selection is still busy at once, and makes no call.
  const std::size_t before = System.Calls().size();
  EXPECT_TRUE(WaitUntil([] {
    PortIoOpenSession(0x378);
    const bool claimed = PortIoReadByte(0x379) == 0x78;
    PortIoCloseSession(0x378);
    return claimed;
  }));
  EXPECT_EQ(System.CallsSince(before),
            (std::vector<std::string>{"open parport0", "claim", "mode compat", "datadir 0",
                                      "release", "close"}));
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
  // Directly, the bytes go to the port's own registers until the session
  // ends. A session opened off the port's base reaches past its three
  // registers, where nothing is.
  PortIoOpenSession(0x378);
  System.Logging = true;
  PortIoWriteByte(0x37A, 0x0D);
  EXPECT_EQ(PortIoReadByte(0x378), System.Registers[0]);
  PortIoCloseSession(0x378);
  PortIoOpenSession(0x379);
  PortIoWriteByte(0x37A, 0x0D);
  PortIoWriteByte(0x37B, 0x01);
  EXPECT_EQ(PortIoReadByte(0x37B), 0x7F);
  PortIoCloseSession(0x379);
  const std::vector<std::string> all = System.Calls();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"out 37A D", "ioperm 378 3 0"}));
}

}  // namespace
