// Whole burns over the CyUSB adapter, end to end: the engines' transactions
// become command packets that the CyUSB library hands to the board's
// firmware on the simulated ports, which runs them on the simulated world's
// bus, where the chip model answers. The chip's flash is then compared byte
// for byte with what was burned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BrnWriter.h"
#include "Classes.h"
#include "Clock.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "CyusbFixtures.h"
#include "Ispunit.h"
#include "Mtv512Model.h"
#include "PluginLibrary.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomImage(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::string PutFile(const std::string& folder, const std::string& name, const Bytes& content) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return path;
}

// The host's main window: progress is counted, device changes go to the
// adapter, and a test can act when a given progress arrives.
class TBurnForm : public TRelayForm {
 public:
  void Dispatch(TMessage& m) override {
    TRelayForm::Dispatch(m);
    if (m.Msg == WM_ISP_PROGRESS && OnProgress) OnProgress(static_cast<int>(m.WParam));
  }
  std::vector<int> Progress() const {
    std::vector<int> out;
    for (const TMessage& m : Received)
      if (m.Msg == WM_ISP_PROGRESS) out.push_back(static_cast<int>(m.WParam));
    return out;
  }
  std::function<void(int)> OnProgress;
};

// A simulated world holding the chip, the host folder with the driver file,
// the fake clock for every pause, and a CyUSB adapter on the world's board.
class CyUsbBurn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestApp(); }

  void Use(const char* chip) {
    // The RTD2120 plug-in leaves a copy of the programmed image there.
    setenv("XDG_CACHE_HOME", (Host.Path + "/cache").c_str(), 1);
    Env = std::make_unique<TSimWorldEnv>(chip);
    World = Env->World();
    ASSERT_NE(World, nullptr);
    Adapter = std::make_unique<TCyUsbIIC_Base>(&Form);
    Form.Adapter = Adapter.get();
    ASSERT_TRUE(Adapter->Ready);
    ASSERT_NE(cyusb::SimWorldBoard(), nullptr);
    EXPECT_EQ(cyusb::SimWorldBoard()->Delay(), 3) << "the speed reaches the board on attach";
  }
  void TearDown() override {
    Form.Adapter = nullptr;
    Adapter.reset();
    Env.reset();
    unsetenv("XDG_CACHE_HOME");
  }

  THostFolder Host;
  ScopedFakeClock Clock;
  TBurnForm Form;
  std::unique_ptr<TSimWorldEnv> Env;
  simworld::TSimWorld* World = nullptr;
  std::unique_ptr<TCyUsbIIC_Base> Adapter;
};

// The RTD2120 burn of two banks as the plug-in runs it: enter, erase, then
// each bank written and checked against the chip's own CRC-8, then leave.
bool BurnRtd2120(TIspUnit& engine, const Bytes& bank0, const Bytes& bank1) {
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

TEST_F(CyUsbBurn, Rtd2120BurnOfBothBanksLandsByteForByte) {
  Use("rtd2120");
  Bytes bank0 = RandomImage(31, 0x10000);
  Bytes bank1 = RandomImage(32, 0x10000);
  // Erased pages are skipped by the engine and must stay erased.
  std::fill(bank1.begin() + 0x9000, bank1.end(), 0xFF);
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(&Form);
  ASSERT_TRUE(BurnRtd2120(engine, bank0, bank1));
  Application->ProcessMessages();

  sim::Rtd2120Model* chip = World->Rtd2120();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->Bank(0) == bank0);
  EXPECT_TRUE(chip->Bank(1) == bank1);
  EXPECT_FALSE(chip->InProgrammingMode());
  ASSERT_FALSE(Form.Progress().empty());
  EXPECT_EQ(Form.Progress().back(), 100);
  EXPECT_TRUE(Adapter->Ready);
}

// A chip that answers nothing: the board reports every transaction as
// failed, the engine's status reads keep what they held, and no burn may
// come out as a success from that.
TEST_F(CyUsbBurn, Rtd2120ThatDoesNotAnswerFailsTheBurn) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(&Form);
  std::uint8_t status = 0x40;
  EXPECT_FALSE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0x40) << "a failed read leaves the buffer as it was";
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(1, 0x10000), RandomImage(2, 0x10000)));
}

TEST_F(CyUsbBurn, Rtd2120CorruptedPageFailsTheCheck) {
  Use("rtd2120");
  World->Rtd2120()->Faults.CorruptBank = 0;
  World->Rtd2120()->Faults.CorruptPage = 200;
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(&Form);
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(3, 0x10000), RandomImage(4, 0x10000)));
}

// A board whose firmware hangs answers no command: each transfer runs into
// its 25 ms time-out and the burn fails.
TEST_F(CyUsbBurn, Rtd2120OverAHungBoardFails) {
  Use("rtd2120");
  cyusb::SimWorldBoard()->Faults.Silent = true;
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(&Form);
  Clock->ResetSlept();
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(5, 0x10000), RandomImage(6, 0x10000)));
  EXPECT_GE(Clock->SleptMs(), 25u);
  EXPECT_TRUE(Adapter->Ready) << "a time-out does not drop the device";
}

// The board pulled out half way: every later transaction fails, so does the
// burn, and the removal reaches the adapter through the window.
TEST_F(CyUsbBurn, Rtd2120BoardUnpluggedHalfWayFailsTheBurn) {
  Use("rtd2120");
  Form.OnProgress = [](int percent) {
    if (percent >= 50) cyusb::SimUnplug(cyusb::SimWorldBoard());
  };
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(&Form);
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(7, 0x10000), RandomImage(8, 0x10000)));
  Application->ProcessMessages();
  EXPECT_FALSE(Adapter->Ready);
  const std::vector<int> progress = Form.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_LT(progress.back(), 100);
}

// The MTV512 plug-in loaded as the host loads it, burning a raw image file
// through the CyUSB adapter it was lent.
class Mondrake {
 public:
  Mondrake() : Lib(PluginLibrary::BinDir() + "/mcu/Mondrake.so") {
    Missing = Lib.BindAll({{"SetIICInterFace", SetIICInterFace},
                           {"SetMainFrm", SetMainFrm},
                           {"SetInfoList", SetInfoList},
                           {"Write", Write}});
  }
  PluginLibrary Lib;
  std::vector<std::string> Missing;
  void (*SetIICInterFace)(TIICBase*) = nullptr;
  void (*SetMainFrm)(TForm*) = nullptr;
  void (*SetInfoList)(TStrings*) = nullptr;
  bool (*Write)(const char*) = nullptr;
};

TEST_F(CyUsbBurn, Mtv512BurnThroughThePlugInLandsByteForByte) {
  Use("mtv512");
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&Form);
  plugin.SetInfoList(&log);

  // The raw-image loader takes at most 65,535 bytes: the whole flash but
  // its last byte.
  const Bytes image = RandomImage(41, 0xFFFF);
  ASSERT_TRUE(plugin.Write(PutFile(Host.Path, "image.bin", image).c_str()));
  Application->ProcessMessages();

  const auto& flash = World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[0xFFFF], 0xFF);
  EXPECT_FALSE(Form.Progress().empty());
  EXPECT_TRUE(Adapter->Ready);
}

TEST_F(CyUsbBurn, Mtv512ThatDoesNotAnswerFailsTheBurn) {
  Use("mtv512");
  World->Mtv512()->Faults.NoAnswer = true;
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&Form);
  plugin.SetInfoList(&log);
  EXPECT_FALSE(plugin.Write(PutFile(Host.Path, "image.bin", RandomImage(42, 0x4000)).c_str()));
  Application->ProcessMessages();
}

TEST_F(CyUsbBurn, Mtv512WrongCrcFailsTheBurn) {
  Use("mtv512");
  World->Mtv512()->Faults.CorruptPage = 17;
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&Form);
  plugin.SetInfoList(&log);
  EXPECT_FALSE(plugin.Write(PutFile(Host.Path, "image.bin", RandomImage(43, 0x8000)).c_str()));
  Application->ProcessMessages();
}

// The RTD2120 plug-in ("512" build) loaded as the host loads it, burning a
// BRN container: its image assembly, both banks and the chip's CRC checks,
// all over the CyUSB adapter.
class Quillet {
 public:
  Quillet() : Lib(PluginLibrary::BinDir() + "/mcu/Quillet_2120.so") {
    Missing = Lib.BindAll({{"SetIICInterFace", SetIICInterFace},
                           {"SetMainFrm", SetMainFrm},
                           {"Write", Write}});
  }
  PluginLibrary Lib;
  std::vector<std::string> Missing;
  void (*SetIICInterFace)(TIICBase*) = nullptr;
  void (*SetMainFrm)(TForm*) = nullptr;
  bool (*Write)(const char*) = nullptr;
};

void PutBrn(const std::string& path, const Bytes& bank0, const Bytes& bank1) {
  Bytes both(0x20000);
  std::copy(bank0.begin(), bank0.end(), both.begin());
  std::copy(bank1.begin(), bank1.end(), both.begin() + 0x10000);
  const Bytes header = brntest::Header();
  const Bytes payload = brntest::EncodeBytes(both.data(), both.size());
  Bytes file(header.size() + payload.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(payload.begin(), payload.end(), file.begin() + static_cast<long>(header.size()));
  brntest::WriteBytes(path, file);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CyUsbBurn, Rtd2120BurnOfABrnThroughThePlugInLandsByteForByte) {
  Use("rtd2120");
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&Form);

  // A full bank 0 (its top goes to flash bank 1) and as much bank-1 data as
  // the chip's boot loader reads.
  const Bytes bank0 = RandomImage(51, 0x10000);
  Bytes bank1 = RandomImage(52, 0x10000);
  std::fill(bank1.begin() + 0x7400, bank1.end(), 0xFF);
  const std::string brn = Host.Path + "/image.brn";
  PutBrn(brn, bank0, bank1);
  ASSERT_TRUE(plugin.Write(brn.c_str()));
  Application->ProcessMessages();

  // The dump is exactly what the plug-in programmed.
  const Bytes dump = ReadFile(Host.Path + "/cache/Zorfel/1.bin");
  ASSERT_EQ(dump.size(), 0x18000u);
  sim::Rtd2120Model* chip = World->Rtd2120();
  EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x10000, chip->Bank(0).begin()));
  EXPECT_TRUE(std::equal(dump.begin() + 0x10000, dump.end(), chip->Bank(1).begin()));
  EXPECT_TRUE(std::all_of(chip->Bank(1).begin() + 0x8000, chip->Bank(1).end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  // The container's data is in there: bank 0 behind the boot loader, its top
  // and bank 1 in flash bank 1.
  EXPECT_TRUE(std::equal(bank0.begin(), bank0.begin() + 0xF800, chip->Bank(0).begin() + 0x800));
  EXPECT_TRUE(std::equal(bank0.begin() + 0xF800, bank0.end(), chip->Bank(1).begin() + 0x400));
  EXPECT_TRUE(std::equal(bank1.begin(), bank1.begin() + 0x7400, chip->Bank(1).begin() + 0xC00));
  EXPECT_EQ(Form.Progress().back(), 100);
}

TEST_F(CyUsbBurn, Rtd2120PlugInFailsTheBurnWhenTheChipIsSilent) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&Form);
  Bytes bank0 = RandomImage(53, 0x10000);
  std::fill(bank0.begin() + 0x8000, bank0.end(), 0xFF);
  const Bytes bank1(0x10000, 0xFF);
  const std::string brn = Host.Path + "/image.brn";
  PutBrn(brn, bank0, bank1);
  EXPECT_FALSE(plugin.Write(brn.c_str()));
  EXPECT_EQ(World->Rtd2120()->Bank(0)[0x800], 0xFF);
}

}  // namespace
