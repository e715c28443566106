// The port-I/O driver library: the simulated board behind ZORFEL_SIM, the
// test hook, and a real port that cannot be reached behaving as an absent
// board, never as an answering one.
#include "Portio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "SimWorldEnv.h"

namespace {

namespace fs = std::filesystem;

// A fake system root: /proc/sys/dev/parport entries and /dev nodes that are
// plain files, so discovery works and the claim of the device fails.
struct FakeRoot {
  fs::path Path;
  FakeRoot() {
    std::string pattern = (fs::temp_directory_path() / "zorfel-portio-XXXXXX").string();
    Path = ::mkdtemp(pattern.data());
    fs::create_directories(Path / "proc/sys/dev/parport");
    fs::create_directories(Path / "dev");
  }
  ~FakeRoot() { fs::remove_all(Path); }
  void AddPort(int n, unsigned base) {
    const fs::path dir = Path / "proc/sys/dev/parport" / ("parport" + std::to_string(n));
    fs::create_directories(dir);
    std::ofstream(dir / "base-addr") << base << '\t' << base + 0x400 << '\n';
    std::ofstream(Path / "dev" / ("parport" + std::to_string(n))) << "";
  }
};

// Every test leaves the library as it found it: no hook, no decided ports,
// and never direct port access to the machine's own ports.
struct PortioFixture : ::testing::Test {
  PortioFixture() { PortIoResetForTesting(Root.Path.c_str(), 0); }
  ~PortioFixture() override {
    PortIoSetHookForTesting(nullptr, nullptr, nullptr);
    PortIoResetForTesting(Root.Path.c_str(), 0);
  }
  FakeRoot Root;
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
      [](void* c, std::uint32_t port, std::uint8_t v) { static_cast<Log*>(c)->Writes.emplace_back(port, v); },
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
  TSimWorldEnv env("");  // no simulation: the real backend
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
  TSimWorldEnv env("");
  Root.AddPort(0, 0x3BC);
  Root.AddPort(1, 0x378);
  testing::internal::CaptureStderr();
  // The device for 0x378 is parport1; a plain file cannot be claimed, and the
  // port then counts as unreachable.
  EXPECT_EQ(PortIoReadByte(0x37A), 0x7F);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot claim " + (Root.Path / "dev/parport1").string()), std::string::npos) << err;

  PortIoResetForTesting(Root.Path.c_str(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PortIoReadByte(0x279), 0x7F);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no parallel-port device"), std::string::npos) << err;
}

}  // namespace
