// The port-I/O driver library: the simulated board behind ZORFEL_SIM, the
// test hook, a real port that cannot be reached behaving as an absent board,
// never as an answering one, each problem said once, and the real port's
// decisions on a made-up system (ppdev claim and set-up held for a session,
// a port held elsewhere and tried again, a port without its ppdev device).
#include "Portio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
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
  TFakePortSystem System;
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

// PPCLAIM sleeps while another program holds the port. The wait is bounded
// (here by nothing at all), the port is then reported busy, and the claim
// that comes back late gives the port straight back. The next session tries
// again and, the port free by then, has it.
TEST_F(PortioFixture, PortBusyInOneSessionIsTriedAgainInTheNext) {
  Root.AddPort(0, 0x378);
  System.Held = true;
  UseFakeSystem(false, 0);
  testing::internal::CaptureStderr();
  PortIoOpenSession(0x378);
  EXPECT_EQ(PortIoReadByte(0x379), 0x7F);
  EXPECT_STREQ(PortIoBackendName(0x378), "none");
  PortIoCloseSession(0x378);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("busy"), std::string::npos) << err;
  ASSERT_TRUE(System.LetGoAndAwait("close"));
  EXPECT_EQ(System.Calls(),
            (std::vector<std::string>{"open parport0", "claim", "release", "close"}));

  const PortIoSystemCalls patient = System.Calls(60000);
  PortIoSetSystemForTesting(&patient);
  PortIoOpenSession(0x378);
  EXPECT_EQ(PortIoReadByte(0x379), 0x78);
  EXPECT_STREQ(PortIoBackendName(0x378), "ppdev");
  PortIoCloseSession(0x378);
  EXPECT_EQ(System.CallsSince(4), (std::vector<std::string>{"open parport0", "claim", "mode compat",
                                                            "datadir 0", "release", "close"}));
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
