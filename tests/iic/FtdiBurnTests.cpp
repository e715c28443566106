// Whole burns over the FTDI adapter that only this adapter shows: the
// acknowledge of each address comes back through the chip's receive queue
// with the bytes read, so a chip gone from the bus and an FTDI chip that
// answers nothing must each fail the transfers by themselves. The burns
// common to every adapter are in AdapterBurnTests.cpp.
#include <gtest/gtest.h>

#include "BurnRigs.h"
#include "Ftd2xx.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"

namespace {

using namespace burntest;

class SimulatedFtdiBoard : public ::testing::Test, protected TFtdiRig {};

// Nobody takes the address: both transfers fail, and the read delivers the
// idle bus, all ones, as the wire had it.
TEST_F(SimulatedFtdiBoard, Rtd2120ThatDoesNotAnswerFailsEveryTransfer) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  std::uint8_t status = 0;
  EXPECT_FALSE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0xFF);
  const std::uint8_t reg = 0x90;
  EXPECT_FALSE(Adapter->IICWrite(0x94, 1, &reg));
  World->Rtd2120()->Faults.NoAnswer = false;
  EXPECT_TRUE(Adapter->IICWrite(0x94, 1, &reg));
  EXPECT_TRUE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0x00) << "outside programming mode";
}

// An FTDI chip that takes every byte and never answers, as one left outside
// MPSSE mode does (the open does not check the bit-mode call): nothing of
// the burn reaches the target.
class TDeafFtdi : public ftd2xx::Backend {
 public:
  ftd2xx::Status Open(int, ftd2xx::Handle* handle) override {
    *handle = this;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status Close(ftd2xx::Handle) override { return ftd2xx::StatusOk; }
  ftd2xx::Status Read(ftd2xx::Handle, void*, std::uint32_t, std::uint32_t* done) override {
    *done = 0;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status Write(ftd2xx::Handle, const void*, std::uint32_t count,
                       std::uint32_t* written) override {
    *written = count;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status GetQueueStatus(ftd2xx::Handle, std::uint32_t* waiting) override {
    *waiting = 0;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status SetLatencyTimer(ftd2xx::Handle, std::uint8_t) override { return ftd2xx::StatusOk; }
  ftd2xx::Status SetBitMode(ftd2xx::Handle, std::uint8_t, std::uint8_t) override {
    return ftd2xx::StatusOk;
  }
};

// Firmware that ends in its own CRC-16 has the CRC 0x0000 as a whole, the
// value a CRC read that delivered nothing leaves in the engine's cleared
// buffer. An acknowledge that never comes back is no acknowledge: the burn
// stops at the entry key.
TEST_F(SimulatedFtdiBoard, Mtv512BurnFailsWhenTheFtdiChipNeverAnswers) {
  Use("mtv512");
  const Bytes image = WithCrc16(RandomImage(23, 0x4000), 0x0000);

  TDeafFtdi deaf;
  ftd2xx::SetBackendForTesting(&deaf);
  struct TRestore {
    ~TRestore() { ftd2xx::SetBackendForTesting(nullptr); }
  } restore;
  TFtdiIIC_Base adapter;
  ASSERT_TRUE(adapter.Ready);
  adapter.TicksPerMicrosecond = 0;

  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(&adapter, &Form, &log);
  EXPECT_FALSE(plugin.Api.Write(PutFile(Host.Path, "image.bin", image).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Enter isp error!");
  EXPECT_TRUE(AllErased(World->Mtv512()->Flash()));
}

}  // namespace
