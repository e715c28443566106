// Whole burns over the parallel-port adapter, end to end: the engines'
// transactions become port writes through the real port-I/O library, whose
// simulated board moves the lines of the simulated world's bus, where the
// chip model answers through the line-level front end. The chip's flash is
// then compared byte for byte with what was burned. Delay 0: the bit steps
// cost nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "BrnWriter.h"
#include "Clock.h"
#include "CountingForm.h"
#include "Ispunit.h"
#include "Mtv512Model.h"
#include "Paralleliic.h"
#include "PluginLibrary.h"
#include "Portio.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"
#include "Sysutils.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomImage(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

class SimulatedParallelBurn : public ::testing::Test {
 protected:
  void Use(const char* chip, bool keepFlash = false) {
    TestApp();
    Form = std::make_unique<TCountingForm>();
    char pattern[] = "/tmp/zorfel-parallel-burn-XXXXXX";
    Folder = mkdtemp(pattern);
    SetProgramFileNameForTesting(Folder + "/Zorfel");
    // The RTD2120 plug-in leaves a copy of the programmed image there.
    setenv("XDG_CACHE_HOME", (Folder + "/cache").c_str(), 1);
    Env = std::make_unique<TSimWorldEnv>(chip, keepFlash ? Folder + "/flash.bin" : "");
    World = Env->World();
    ASSERT_NE(World, nullptr);
    PortIoResetForTesting(nullptr, 0);
    Adapter = std::make_unique<TParallel_IIC_Base>(0x378);
    Adapter->SetDelay(0);
  }
  void TearDown() override {
    Adapter.reset();
    Env.reset();
    Form.reset();
    SetProgramFileNameForTesting("");
    unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
  }

  ScopedFakeClock Clock;
  std::string Folder;
  std::unique_ptr<TSimWorldEnv> Env;
  simworld::TSimWorld* World = nullptr;
  std::unique_ptr<TParallel_IIC_Base> Adapter;
  std::unique_ptr<TCountingForm> Form;
};

// The RTD2120 burn of a BRN image's two banks, as the plug-in runs it:
// enter, erase, then each bank written and checked against the chip's own
// CRC-8, then leave.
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

TEST_F(SimulatedParallelBurn, Rtd2120BurnOfBothBanksLandsByteForByte) {
  Use("rtd2120");
  Bytes bank0 = RandomImage(31, 0x10000);
  Bytes bank1 = RandomImage(32, 0x10000);
  std::fill(bank1.begin() + 0xC000, bank1.end(), 0xFF);  // erased pages are skipped
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(Form.get());
  ASSERT_TRUE(BurnRtd2120(engine, bank0, bank1));
  Application->ProcessMessages();

  sim::Rtd2120Model* chip = World->Rtd2120();
  EXPECT_TRUE(chip->Bank(0) == bank0);
  EXPECT_TRUE(chip->Bank(1) == bank1);
  EXPECT_FALSE(chip->InProgrammingMode());
  ASSERT_FALSE(Form->Progress().empty());
  EXPECT_EQ(Form->Progress().back(), 100);
  // Every data bit went over the wires: at least a rising and a falling
  // clock edge each.
  EXPECT_GT(World->Lines().EdgeCount(), 2u * 8 * (0x10000 + 0xC000));
}

TEST_F(SimulatedParallelBurn, Rtd2120FaultsFailTheBurn) {
  struct Case {
    const char* Name;
    void (*Set)(sim::Rtd2120Model::TFaults&);
  } cases[] = {
      {"no answer", [](auto& f) { f.NoAnswer = true; }},
      {"corrupted page", [](auto& f) { f.CorruptBank = 1, f.CorruptPage = 9; }},
      {"page never done", [](auto& f) { f.StuckPage = true; }},
  };
  Use("rtd2120");
  for (const Case& c : cases) {
    World->Rtd2120()->Faults = {};
    c.Set(World->Rtd2120()->Faults);
    TIspUnit engine;
    engine.SetAdapter(Adapter.get());
    engine.SetMainForm(Form.get());
    EXPECT_FALSE(BurnRtd2120(engine, RandomImage(1, 0x10000), RandomImage(2, 0x10000))) << c.Name;
    World->Rtd2120()->Faults = {};
    engine.LeaveIsp();
  }
}

// The MTV512 plug-in loaded as the host loads it, burning a raw image file
// through the parallel adapter it was lent.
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

std::string PutFile(const std::string& folder, const std::string& name, const Bytes& content) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return path;
}

TEST_F(SimulatedParallelBurn, Mtv512BurnThroughThePlugInLandsByteForByte) {
  Use("mtv512");
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  plugin.SetInfoList(&log);

  const Bytes image = RandomImage(41, 0xFFFF);  // the raw loader's largest image
  ASSERT_TRUE(plugin.Write(PutFile(Folder, "image.bin", image).c_str()));
  Application->ProcessMessages();

  const auto& flash = World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[0xFFFF], 0xFF);
  ASSERT_FALSE(Form->Progress().empty());
}

TEST_F(SimulatedParallelBurn, Mtv512ThatDoesNotAnswerFailsTheBurn) {
  Use("mtv512");
  World->Mtv512()->Faults.NoAnswer = true;
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  plugin.SetInfoList(&log);
  // The enter command's address goes unacknowledged, which the parallel
  // adapter reports; the engine fails the burn there or at the CRC.
  EXPECT_FALSE(plugin.Write(PutFile(Folder, "image.bin", RandomImage(42, 0x8000)).c_str()));
  EXPECT_TRUE(std::all_of(World->Mtv512()->Flash().begin(), World->Mtv512()->Flash().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
}

// A main window that pulls the chip off the bus once the first page is
// reported, as a loose cable would.
class TCableCutForm : public TCountingForm {
 public:
  explicit TCableCutForm(sim::Mtv512Model* chip) : Chip(chip) {}
  void Dispatch(TMessage& m) override {
    TCountingForm::Dispatch(m);
    if (m.Msg == WM_ISP_PROGRESS) Chip->Faults.NoAnswer = true;
  }
  sim::Mtv512Model* Chip;
};

std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc = 0xFFFF) {
  for (std::size_t j = 0; j < length; ++j) {
    crc ^= static_cast<std::uint16_t>(data[j] << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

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

  TCableCutForm form(World->Mtv512());
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(&form);
  plugin.SetInfoList(&log);
  EXPECT_FALSE(plugin.Write(PutFile(Folder, "image.bin", image).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
  // Only the first page got there.
  const auto& flash = World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x100, flash.begin()));
  EXPECT_EQ(flash[0x100], 0xFF);
}

// The RTD2120 plug-in ("512" build) loaded as the host loads it, burning a
// BRN container over the parallel adapter: image assembly, both banks and
// the chip's CRC checks.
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

std::string PutBrn(const std::string& folder, const Bytes& bank0, const Bytes& bank1) {
  Bytes both(0x20000);
  std::copy(bank0.begin(), bank0.end(), both.begin());
  std::copy(bank1.begin(), bank1.end(), both.begin() + 0x10000);
  const Bytes header = brntest::Header();
  const Bytes payload = brntest::EncodeBytes(both.data(), both.size());
  Bytes file(header.size() + payload.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(payload.begin(), payload.end(), file.begin() + static_cast<long>(header.size()));
  const std::string path = folder + "/image.brn";
  brntest::WriteBytes(path, file);
  return path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SimulatedParallelBurn, Rtd2120BrnBurnThroughThePlugInLandsAndIsKeptInTheFlashFile) {
  Use("rtd2120", true);
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());

  // A full bank 0 (its top goes to flash bank 1) and bank-1 data up to what
  // fits beside it.
  const Bytes bank0 = RandomImage(51, 0x10000);
  Bytes bank1 = RandomImage(52, 0x10000);
  std::fill(bank1.begin() + 0x7400, bank1.end(), 0xFF);
  ASSERT_TRUE(plugin.Write(PutBrn(Folder, bank0, bank1).c_str()));
  Application->ProcessMessages();
  EXPECT_EQ(Form->Progress().back(), 100);

  // The chip holds what the plug-in says it programmed, and that holds the
  // container's data.
  const Bytes dump = ReadFile(Folder + "/cache/Zorfel/1.bin");
  ASSERT_EQ(dump.size(), 0x18000u);
  auto check = [&](sim::Rtd2120Model* chip) {
    EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x10000, chip->Bank(0).begin()));
    EXPECT_TRUE(std::equal(dump.begin() + 0x10000, dump.end(), chip->Bank(1).begin()));
    EXPECT_TRUE(std::all_of(chip->Bank(1).begin() + 0x8000, chip->Bank(1).end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(bank0.begin(), bank0.begin() + 0xF800, chip->Bank(0).begin() + 0x800));
    EXPECT_TRUE(std::equal(bank0.begin() + 0xF800, bank0.end(), chip->Bank(1).begin() + 0x400));
    EXPECT_TRUE(std::equal(bank1.begin(), bank1.begin() + 0x7400, chip->Bank(1).begin() + 0xC00));
  };
  check(World->Rtd2120());

  // The next run finds the same flash.
  Adapter.reset();
  simworld::TSimWorld::ResetForTesting();
  World = Env->World();
  ASSERT_NE(World, nullptr);
  check(World->Rtd2120());
}

TEST_F(SimulatedParallelBurn, Rtd2120PlugInFailsTheBurnWhenTheChipIsSilent) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  Bytes bank0 = RandomImage(53, 0x10000);
  std::fill(bank0.begin() + 0x8000, bank0.end(), 0xFF);
  EXPECT_FALSE(plugin.Write(PutBrn(Folder, bank0, Bytes(0x10000, 0xFF)).c_str()));
  EXPECT_EQ(World->Rtd2120()->Bank(0)[0x800], 0xFF);
}

}  // namespace
