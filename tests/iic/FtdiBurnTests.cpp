// Whole burns over the FTDI adapter that only this adapter shows: it reads
// no acknowledge, so a missing chip is unmasked only by what reads back from
// the idle bus, and a read whose answer never came must fail by itself. The
// burns common to every adapter are in AdapterBurnTests.cpp.
#include <gtest/gtest.h>

#include "BurnRigs.h"
#include "Ftd2xx.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"

namespace {

using namespace burntest;

class SimulatedFtdiBoard : public ::testing::Test, protected TFtdiRig {};

// Every transfer of the adapter still reports success: it reads no
// acknowledge. The idle bus reads all ones, which no status of the burn
// accepts (the burn itself fails in AdapterBurn.Rtd2120FaultsFailTheBurn).
TEST_F(SimulatedFtdiBoard, Rtd2120ThatDoesNotAnswerReadsAsTheIdleBus) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  std::uint8_t status = 0;
  EXPECT_TRUE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0xFF);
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
// buffer: only the read's own failure keeps this from passing as a burn.
TEST_F(SimulatedFtdiBoard, Mtv512BurnFailsWhenTheFtdiChipNeverAnswers) {
  Use("mtv512");
  Bytes image = RandomImage(23, 0x4000 - 2);
  const std::uint16_t crc = Crc16(image.data(), image.size());
  image.push_back(static_cast<std::uint8_t>(crc >> 8));
  image.push_back(static_cast<std::uint8_t>(crc & 0xFF));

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
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
  EXPECT_TRUE(AllErased(World->Mtv512()->Flash()));
}

}  // namespace
