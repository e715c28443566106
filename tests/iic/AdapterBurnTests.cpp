// Whole burns over each adapter kind, end to end: the engines' transactions
// go through the adapter's real library to its simulated board, which runs
// them on the simulated world's bus, where the chip model answers. The
// chip's flash is then compared byte for byte with what was burned. What
// only one adapter does is tested in its own file beside this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "BurnRigs.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"

namespace {

using namespace burntest;

struct TAdapterKind {
  const char* Name;
  std::unique_ptr<TBurnRig> (*Make)();
  bool OnLines;  // the adapter moves the lines itself, bit by bit
};
void PrintTo(const TAdapterKind& kind, std::ostream* os) { *os << kind.Name; }

template <class Rig>
std::unique_ptr<TBurnRig> Make() {
  return std::make_unique<Rig>();
}

class AdapterBurn : public ::testing::TestWithParam<TAdapterKind> {
 protected:
  std::unique_ptr<TBurnRig> Rig = GetParam().Make();
};

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterBurn,
                         ::testing::Values(TAdapterKind{"Parallel", Make<TParallelRig>, true},
                                           TAdapterKind{"Ftdi", Make<TFtdiRig>, true},
                                           TAdapterKind{"CyUsb", Make<TCyUsbRig>, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(AdapterBurn, Rtd2120BurnOfBothBanksLandsByteForByte) {
  Rig->Use("rtd2120");
  const Bytes bank0 = RandomImage(31, 0x10000);
  Bytes bank1 = RandomImage(32, 0x10000);
  // Erased pages are skipped by the engine and must stay erased.
  std::fill(bank1.begin() + 0xC000, bank1.end(), 0xFF);
  ASSERT_TRUE(Rig->BurnRtd2120(bank0, bank1));
  Application->ProcessMessages();

  sim::Rtd2120Model* chip = Rig->World->Rtd2120();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->Bank(0) == bank0);
  EXPECT_TRUE(chip->Bank(1) == bank1);
  EXPECT_FALSE(chip->InProgrammingMode());
  ASSERT_FALSE(Rig->Form.Progress().empty());
  EXPECT_EQ(Rig->Form.Progress().back(), 100);
  EXPECT_TRUE(Rig->Adapter->Ready);
  if (GetParam().OnLines) {
    // Every data bit went over the wires: at least a rising and a falling
    // clock edge each.
    EXPECT_GT(Rig->World->Lines().EdgeCount(), 2u * 8 * (0x10000 + 0xC000));
    // Real lines give two edges of one pin change no order: the adapter
    // never relies on one.
    EXPECT_EQ(Rig->World->Lines().BothLinesAtOnce(), 0u);
  }
}

// Each fault on a fresh chip; none may come out of the burn as a success.
TEST_P(AdapterBurn, Rtd2120FaultsFailTheBurn) {
  struct Case {
    const char* Name;
    void (*Set)(sim::Rtd2120Model::TFaults&);
  } cases[] = {
      {"no answer", [](auto& f) { f.NoAnswer = true; }},
      {"corrupted page in bank 1", [](auto& f) { f.CorruptBank = 1, f.CorruptPage = 9; }},
      {"corrupted page in bank 0", [](auto& f) { f.CorruptBank = 0, f.CorruptPage = 200; }},
      {"page never done", [](auto& f) { f.StuckPage = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(Rig->Use("rtd2120"));
    c.Set(Rig->World->Rtd2120()->Faults);
    EXPECT_FALSE(Rig->BurnRtd2120(RandomImage(1, 0x10000), RandomImage(2, 0x10000)));
  }
}

// The MTV512 plug-in loaded as the host loads it, burning a raw image file
// through the adapter it was lent.
TEST_P(AdapterBurn, Mtv512BurnThroughThePlugInLandsByteForByte) {
  Rig->Use("mtv512");
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form, &log);

  // The raw-image loader takes at most 65,535 bytes: the whole flash but
  // its last byte.
  const Bytes image = RandomImage(41, 0xFFFF);
  ASSERT_TRUE(plugin.Api.Write(PutFile(Rig->Host.Path, "image.bin", image).c_str()));
  Application->ProcessMessages();

  const auto& flash = Rig->World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[0xFFFF], 0xFF);
  ASSERT_FALSE(Rig->Form.Progress().empty());
  EXPECT_EQ(Rig->Form.Progress().back(), 99);
  EXPECT_EQ(log.Count(), 3);
  EXPECT_TRUE(Rig->Adapter->Ready);
}

TEST_P(AdapterBurn, Mtv512ThatDoesNotAnswerFailsTheBurn) {
  Rig->Use("mtv512");
  Rig->World->Mtv512()->Faults.NoAnswer = true;
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form, &log);
  EXPECT_FALSE(
      plugin.Api.Write(PutFile(Rig->Host.Path, "image.bin", RandomImage(42, 0x8000)).c_str()));
  Application->ProcessMessages();
  // Every adapter hears the missing acknowledge and fails the enter command.
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Enter isp error!");
  EXPECT_TRUE(AllErased(Rig->World->Mtv512()->Flash()));
}

// An image whose CRC-16 is 0xFFFF, what the CRC read of an absent chip
// brings in from the released bus: only the read's unacknowledged address
// tells the engine that no chip gave it.
TEST_P(AdapterBurn, Mtv512LostMidBurnFailsEvenWhenTheIdleBusLooksLikeItsCrc) {
  Rig->Use("mtv512");
  const Bytes image = WithCrc16(RandomImage(43, 0x1000), 0xFFFF);

  // The chip comes off the bus once the first page is reported, as with a
  // loose cable.
  sim::Mtv512Model* chip = Rig->World->Mtv512();
  Rig->Form.OnProgress = [chip](int) { chip->Faults.NoAnswer = true; };
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form, &log);
  EXPECT_FALSE(plugin.Api.Write(PutFile(Rig->Host.Path, "image.bin", image).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
  // Only the first page got there.
  const auto& flash = chip->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x100, flash.begin()));
  EXPECT_EQ(flash[0x100], 0xFF);
}

TEST_P(AdapterBurn, Mtv512WrongCrcFailsTheBurn) {
  Rig->Use("mtv512");
  Rig->World->Mtv512()->Faults.CorruptPage = 17;
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form, &log);
  EXPECT_FALSE(
      plugin.Api.Write(PutFile(Rig->Host.Path, "image.bin", RandomImage(43, 0x8000)).c_str()));
  Application->ProcessMessages();
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
}

// The RTD2120 plug-in ("512" build) loaded as the host loads it, burning a
// BRN container: its image assembly, both banks and the chip's CRC checks.
TEST_P(AdapterBurn, Rtd2120BrnBurnThroughThePlugInLandsAndIsKeptInTheFlashFile) {
  Rig->Use("rtd2120", true);
  TMcuPlugin plugin("Quillet_2120.so");
  ASSERT_TRUE(plugin.Bound());
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form);

  // A full bank 0 (its top goes to flash bank 1) and as much bank-1 data as
  // the chip's boot loader reads.
  const Bytes bank0 = RandomImage(51, 0x10000);
  Bytes bank1 = RandomImage(52, 0x10000);
  std::fill(bank1.begin() + 0x7400, bank1.end(), 0xFF);
  ASSERT_TRUE(plugin.Api.Write(PutBrn(Rig->Host.Path, bank0, bank1).c_str()));
  Application->ProcessMessages();
  ASSERT_FALSE(Rig->Form.Progress().empty());
  EXPECT_EQ(Rig->Form.Progress().back(), 100);

  const Bytes dump = ReadFile(Rig->Host.Path + "/cache/Zorfel/1.bin");
  ExpectBrnBurnLanded(dump, *Rig->World->Rtd2120(), bank0, bank1);

  // The next run finds the same flash.
  Rig->Rerun();
  ExpectBrnBurnLanded(dump, *Rig->World->Rtd2120(), bank0, bank1);
}

TEST_P(AdapterBurn, Rtd2120PlugInFailsTheBurnWhenTheChipIsSilent) {
  Rig->Use("rtd2120");
  Rig->World->Rtd2120()->Faults.NoAnswer = true;
  TMcuPlugin plugin("Quillet_2120.so");
  ASSERT_TRUE(plugin.Bound());
  plugin.Api.Lend(Rig->Adapter.get(), &Rig->Form);
  Bytes bank0 = RandomImage(53, 0x10000);
  std::fill(bank0.begin() + 0x8000, bank0.end(), 0xFF);
  EXPECT_FALSE(plugin.Api.Write(PutBrn(Rig->Host.Path, bank0, Bytes(0x10000, 0xFF)).c_str()));
  EXPECT_EQ(Rig->World->Rtd2120()->Bank(0)[0x800], 0xFF);
}

}  // namespace
