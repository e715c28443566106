// Whole burns over the parallel-port adapter that only this adapter shows:
// it reads the acknowledge of every address, so a chip gone from the bus is
// told apart from one whose data happens to look like the idle bus. The
// burns common to every adapter are in AdapterBurnTests.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "BurnRigs.h"
#include "Mtv512Model.h"

namespace {

using namespace burntest;

class SimulatedParallelBurn : public ::testing::Test, protected TParallelRig {};

// An image whose CRC-16 is 0xFFFF, what the CRC read of an absent chip
// brings in from the released bus: only the read's unacknowledged address
// tells the engine that no chip gave it.
TEST_F(SimulatedParallelBurn, Mtv512LostMidBurnFailsEvenWhenTheIdleBusLooksLikeItsCrc) {
  Use("mtv512");
  Bytes image = RandomImage(43, 0x1000);
  const std::uint16_t head = Crc16(image.data(), image.size() - 2);
  for (int suffix = 0; suffix <= 0xFFFF; ++suffix) {
    image[0xFFE] = static_cast<std::uint8_t>(suffix >> 8);
    image[0xFFF] = static_cast<std::uint8_t>(suffix);
    if (Crc16(image.data() + 0xFFE, 2, head) == 0xFFFF) break;
  }
  ASSERT_EQ(Crc16(image.data(), image.size()), 0xFFFF);

  // The chip comes off the bus once the first page is reported, as with a
  // loose cable.
  sim::Mtv512Model* chip = World->Mtv512();
  Form.OnProgress = [chip](int) { chip->Faults.NoAnswer = true; };
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(Adapter.get(), &Form, &log);
  EXPECT_FALSE(plugin.Api.Write(PutFile(Host.Path, "image.bin", image).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
  // Only the first page got there.
  const auto& flash = chip->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x100, flash.begin()));
  EXPECT_EQ(flash[0x100], 0xFF);
}

}  // namespace
