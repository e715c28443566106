#pragma once
// The steps of a whole burn as the host takes them, for tests that burn a
// simulated chip end to end: the two plug-ins loaded and bound as the host
// loads them, the RTD2120 burn of two banks straight through the engine, and
// the check that a BRN burn put the container's data where the chip boots it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BurnImages.h"
#include "Ispunit.h"
#include "PluginApi.h"
#include "PluginLibrary.h"
#include "Rtd2120Model.h"

namespace burntest {

// A plug-in of the build's mcu folder ("Mondrake.so", "Quillet_2120.so"),
// loaded and bound as the host loads it.
class TMcuPlugin {
 public:
  explicit TMcuPlugin(const std::string& file)
      : Lib(PluginLibrary::BinDir() + "/mcu/" + file), Missing(Api.Bind(Lib)) {}
  // Loaded, with every export found.
  ::testing::AssertionResult Bound() const {
    if (!Lib.Loaded()) return ::testing::AssertionFailure() << Lib.LoadError();
    if (!Missing.empty()) return ::testing::AssertionFailure() << "no export " << Missing.front();
    return ::testing::AssertionSuccess();
  }

  PluginLibrary Lib;
  TMcuPluginApi Api;
  std::vector<std::string> Missing;
};

// The RTD2120 burn of two banks as the plug-in runs it: enter, erase, then
// each bank written and checked against the chip's own CRC-8, then leave.
inline bool BurnRtd2120(TIspUnit& engine, const Bytes& bank0, const Bytes& bank1) {
  if (!engine.EnterIsp() || !engine.EraseChip()) return false;
  const Bytes* banks[2] = {&bank0, &bank1};
  for (int bank = 0; bank < 2; ++bank) {
    const Bytes& data = *banks[bank];
    const int length = static_cast<int>(data.size());
    if (!engine.WriteData(data.data(), length, bank)) return false;
    std::uint8_t crc = 0;
    if (!engine.ReadDeviceCrc(bank, 0, length - 1, &crc)) return false;
    if (crc != engine.CalcCrc8(data.data(), length)) return false;
  }
  engine.LeaveIsp();
  return true;
}

// After the RTD2120 plug-in burned a BRN container of a full bank 0 and
// bank-1 data up to 0x7400: the chip holds exactly what the plug-in says it
// programmed (its dump), and that holds the container's data, not just
// anything: bank 0 behind the boot loader, its top and bank 1 in flash bank 1.
inline void ExpectBrnBurnLanded(const Bytes& dump, const sim::Rtd2120Model& chip,
                                const Bytes& bank0, const Bytes& bank1) {
  ASSERT_EQ(dump.size(), 0x18000u);
  EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x10000, chip.Bank(0).begin()));
  EXPECT_TRUE(std::equal(dump.begin() + 0x10000, dump.end(), chip.Bank(1).begin()));
  EXPECT_TRUE(std::all_of(chip.Bank(1).begin() + 0x8000, chip.Bank(1).end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(bank0.begin(), bank0.begin() + 0xF800, chip.Bank(0).begin() + 0x800));
  EXPECT_TRUE(std::equal(bank0.begin() + 0xF800, bank0.end(), chip.Bank(1).begin() + 0x400));
  EXPECT_TRUE(std::equal(bank1.begin(), bank1.begin() + 0x7400, chip.Bank(1).begin() + 0xC00));
}

}  // namespace burntest
