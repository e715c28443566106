// The FTDI driver library itself: the backend the environment selects, a
// clean refusal when no chip is there, and the simulated chip's driver-level
// behaviour (one owner, bit modes, receive queue, handles).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Clock.h"
#include "Ftd2xx.h"
#include "Simworld.h"

namespace {

using ftd2xx::Handle;
using ftd2xx::Status;

class SimEnvironment {
 public:
  explicit SimEnvironment(const char* chip) {
    if (chip != nullptr)
      setenv("ZORFEL_SIM", chip, 1);
    else
      unsetenv("ZORFEL_SIM");
    unsetenv("ZORFEL_SIM_FLASH");
    unsetenv("ZORFEL_SIM_TRACE");
    simworld::TSimWorld::ResetForTesting();
  }
  ~SimEnvironment() {
    simworld::TSimWorld::ResetForTesting();
    unsetenv("ZORFEL_SIM");
  }
};

TEST(Ftd2xxDriver, RealBackendWithoutTheDeviceFailsWithOneLine) {
  SimEnvironment env(nullptr);
  Handle h = reinterpret_cast<Handle>(0x1);
  testing::internal::CaptureStderr();
  // No machine has a hundredth FTDI chip, so this holds with or without
  // hardware attached.
  const Status status = ftd2xx::Open(99, &h);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, ftd2xx::StatusOk);
  EXPECT_EQ(h, nullptr);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find("FTDI"), std::string::npos) << err;
  // A null handle is refused, not followed.
  std::uint32_t n = 0;
  EXPECT_EQ(ftd2xx::GetQueueStatus(nullptr, &n), ftd2xx::StatusInvalidHandle);
  EXPECT_EQ(ftd2xx::Close(nullptr), ftd2xx::StatusInvalidHandle);
}

TEST(Ftd2xxDriver, SimulatedChipHasOneOwnerAndRunsMpsseOnlyInThatMode) {
  SimEnvironment env("mtv512");
  Handle h = nullptr;
  EXPECT_EQ(ftd2xx::Open(1, &h), ftd2xx::StatusDeviceNotFound);
  ASSERT_EQ(ftd2xx::Open(0, &h), ftd2xx::StatusOk);
  ASSERT_NE(h, nullptr);
  Handle second = nullptr;
  EXPECT_NE(ftd2xx::Open(0, &second), ftd2xx::StatusOk);

  EXPECT_EQ(ftd2xx::SetLatencyTimer(h, 16), ftd2xx::StatusOk);
  EXPECT_EQ(ftd2xx::SetBitMode(h, 0, ftd2xx::BitModeReset), ftd2xx::StatusOk);
  // Not yet in MPSSE mode: the bytes go out but no engine answers them.
  const std::uint8_t readPins[] = {0x81, 0x87};
  std::uint32_t written = 0, waiting = 0, done = 0;
  EXPECT_EQ(ftd2xx::Write(h, readPins, 2, &written), ftd2xx::StatusOk);
  EXPECT_EQ(written, 2u);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 0u);

  EXPECT_EQ(ftd2xx::SetBitMode(h, 0, ftd2xx::BitModeMpsse), ftd2xx::StatusOk);
  ftd2xx::ResetCounters();
  const std::uint8_t stream[] = {0x81, 0xAB, 0x87};
  EXPECT_EQ(ftd2xx::Write(h, stream, 3, &written), ftd2xx::StatusOk);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 3u);  // the pins, then FA AB for the bad opcode
  std::uint8_t in[8] = {};
  EXPECT_EQ(ftd2xx::Read(h, in, 8, &done), ftd2xx::StatusOk);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(in[0] & 0x07, 0x07);  // idle bus: SCL and SDA high
  EXPECT_EQ(in[1], 0xFA);
  EXPECT_EQ(in[2], 0xAB);
  const ftd2xx::Counters c = ftd2xx::GetCounters();
  EXPECT_EQ(c.Writes, 1u);
  EXPECT_EQ(c.BytesWritten, 3u);
  EXPECT_EQ(c.Reads, 1u);
  EXPECT_EQ(c.BytesRead, 3u);
  EXPECT_EQ(c.QueuePolls, 1u);

  EXPECT_EQ(ftd2xx::Close(h), ftd2xx::StatusOk);
  EXPECT_EQ(ftd2xx::Write(h, stream, 3, &written), ftd2xx::StatusInvalidHandle);
  EXPECT_EQ(ftd2xx::Open(0, &second), ftd2xx::StatusOk);
  EXPECT_EQ(ftd2xx::Close(second), ftd2xx::StatusOk);
}

// What the simulated chip reads reaches the PC on a send-immediate, or once
// the latency timer set through the library has run on the platform clock.
TEST(Ftd2xxDriver, SimulatedChipHoldsItsAnswerForTheLatencyTimer) {
  SimEnvironment env("rtd2120");
  ScopedFakeClock clock;
  Handle h = nullptr;
  ASSERT_EQ(ftd2xx::Open(0, &h), ftd2xx::StatusOk);
  ASSERT_EQ(ftd2xx::SetBitMode(h, 0, ftd2xx::BitModeMpsse), ftd2xx::StatusOk);
  ASSERT_EQ(ftd2xx::SetLatencyTimer(h, 2), ftd2xx::StatusOk);
  const std::uint8_t readPins[] = {0x81};
  std::uint32_t written = 0, waiting = 0;
  ASSERT_EQ(ftd2xx::Write(h, readPins, 1, &written), ftd2xx::StatusOk);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 0u);
  clock->Advance(1999);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 0u);
  clock->Advance(1);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 1u);
  const std::uint8_t now[] = {0x81, 0x87};
  ASSERT_EQ(ftd2xx::Write(h, now, 2, &written), ftd2xx::StatusOk);
  ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 2u);
  EXPECT_EQ(ftd2xx::Close(h), ftd2xx::StatusOk);
}

TEST(Ftd2xxDriver, AnotherNameInZorfelSimKeepsTheRealBackend) {
  SimEnvironment env("at24c02");
  Handle h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_NE(ftd2xx::Open(99, &h), ftd2xx::StatusOk);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(simworld::TSimWorld::Get(), nullptr);
}

}  // namespace
