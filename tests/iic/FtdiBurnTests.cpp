// Whole burns over the FTDI adapter, end to end: the engine's transactions
// go through the real driver library, whose simulated backend runs the
// adapter's MPSSE command stream on the line-level bus of the simulated
// world, where the chip model answers. The chip's flash is then compared
// byte for byte with what was burned.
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
#include "Ftd2xx.h"
#include "Ftdiiic.h"
#include "Ispunit.h"
#include "Mtv512Model.h"
#include "PluginLibrary.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "Simworld.h"
#include "Sysutils.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomImage(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// A simulated world holding `chip`, a scratch program folder for the files
// the engines keep beside the host, and the fake clock for every pause.
class SimulatedFtdiBoard : public ::testing::Test {
 protected:
  void Use(const char* chip) {
    TestApp();
    Form = std::make_unique<TCountingForm>();
    char pattern[] = "/tmp/zorfel-ftdi-burn-XXXXXX";
    Folder = mkdtemp(pattern);
    SetProgramFileNameForTesting(Folder + "/Zorfel");
    // The RTD2120 plug-in leaves a copy of the programmed image there.
    setenv("XDG_CACHE_HOME", (Folder + "/cache").c_str(), 1);
    setenv("ZORFEL_SIM", chip, 1);
    unsetenv("ZORFEL_SIM_FLASH");
    unsetenv("ZORFEL_SIM_TRACE");
    simworld::TSimWorld::ResetForTesting();
    World = simworld::TSimWorld::Get();
    ASSERT_NE(World, nullptr);
    World->Lines().SetTracing(false);
    Adapter = std::make_unique<TFtdiIIC_Base>();
    ASSERT_TRUE(Adapter->Ready);
    // The waits for an answer spin on the time-stamp counter; the simulated
    // chip answers at once, so they are made instant.
    Adapter->TicksPerMicrosecond = 0;
  }
  void TearDown() override {
    Adapter.reset();
    Form.reset();
    simworld::TSimWorld::ResetForTesting();
    unsetenv("ZORFEL_SIM");
    SetProgramFileNameForTesting("");
    unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
  }

  ScopedFakeClock Clock;
  std::string Folder;
  simworld::TSimWorld* World = nullptr;
  std::unique_ptr<TFtdiIIC_Base> Adapter;
  std::unique_ptr<TCountingForm> Form;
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

TEST_F(SimulatedFtdiBoard, Rtd2120BurnOfBothBanksLandsByteForByte) {
  Use("rtd2120");
  Bytes bank0 = RandomImage(11, 0x10000);
  Bytes bank1 = RandomImage(12, 0x10000);
  // Erased pages are skipped by the engine and must stay erased.
  std::fill(bank1.begin() + 0x8000, bank1.end(), 0xFF);
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(Form.get());
  ASSERT_TRUE(BurnRtd2120(engine, bank0, bank1));
  Application->ProcessMessages();

  sim::Rtd2120Model* chip = World->Rtd2120();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->Bank(0) == bank0);
  EXPECT_TRUE(chip->Bank(1) == bank1);
  ASSERT_FALSE(Form->Progress().empty());
  EXPECT_EQ(Form->Progress().back(), 100);
  EXPECT_TRUE(Adapter->Ready);
  // Real lines give two edges of one pin command no order: the adapter never
  // relies on one.
  EXPECT_EQ(World->Lines().BothLinesAtOnce(), 0u);
}

TEST_F(SimulatedFtdiBoard, Rtd2120ThatDoesNotAnswerFailsTheBurn) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(Form.get());
  // Every transfer of the adapter still reports success: it reads no
  // acknowledge. The idle bus reads all ones, which no status accepts.
  std::uint8_t status = 0;
  EXPECT_TRUE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0xFF);
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(1, 0x10000), RandomImage(2, 0x10000)));
}

TEST_F(SimulatedFtdiBoard, Rtd2120CorruptedPageFailsTheCheck) {
  Use("rtd2120");
  World->Rtd2120()->Faults.CorruptBank = 1;
  World->Rtd2120()->Faults.CorruptPage = 7;
  TIspUnit engine;
  engine.SetAdapter(Adapter.get());
  engine.SetMainForm(Form.get());
  EXPECT_FALSE(BurnRtd2120(engine, RandomImage(3, 0x10000), RandomImage(4, 0x10000)));
}

// The MTV512 plug-in loaded as the host loads it, burning a raw image file
// through the FTDI adapter it was lent.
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

TEST_F(SimulatedFtdiBoard, Mtv512BurnThroughThePlugInLandsByteForByte) {
  Use("mtv512");
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  plugin.SetInfoList(&log);

  // The raw-image loader takes at most 65,535 bytes: the whole flash but
  // its last byte.
  const Bytes image = RandomImage(21, 0xFFFF);
  ASSERT_TRUE(plugin.Write(PutFile(Folder, "image.bin", image).c_str()));
  Application->ProcessMessages();

  const auto& flash = World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(flash[0xFFFF], 0xFF);
  ASSERT_FALSE(Form->Progress().empty());
  EXPECT_EQ(Form->Progress().back(), 99);
  EXPECT_EQ(log.Count(), 3);
  EXPECT_TRUE(Adapter->Ready);
}

TEST_F(SimulatedFtdiBoard, Mtv512ThatDoesNotAnswerFailsTheBurn) {
  Use("mtv512");
  World->Mtv512()->Faults.NoAnswer = true;
  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  plugin.SetInfoList(&log);
  // The adapter reports the enter command as sent; only the CRC read back
  // from the idle bus, 0xFFFF, unmasks the missing chip.
  EXPECT_FALSE(plugin.Write(PutFile(Folder, "image.bin", RandomImage(22, 0x8000)).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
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
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : image) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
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

  Mondrake plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  TStringList log;
  plugin.SetIICInterFace(&adapter);
  plugin.SetMainFrm(Form.get());
  plugin.SetInfoList(&log);
  EXPECT_FALSE(plugin.Write(PutFile(Folder, "image.bin", image).c_str()));
  ASSERT_GT(log.Count(), 0);
  EXPECT_EQ(log[log.Count() - 1], "Crc error!");
  const auto& flash = World->Mtv512()->Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// The RTD2120 plug-in ("512" build) loaded as the host loads it, burning a
// BRN container: its image assembly, both banks and the chip's CRC checks,
// all over the FTDI adapter.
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

// A BRN container of both banks, put together without vector::insert, whose
// inlining into this file trips a false array-bounds warning of GCC 12.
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

TEST_F(SimulatedFtdiBoard, Rtd2120BurnOfABrnThroughThePlugInLandsByteForByte) {
  Use("rtd2120");
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  ASSERT_TRUE(plugin.Missing.empty());
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());

  // A full bank 0 (its top goes to flash bank 1) and as much bank-1 data as
  // the chip's boot loader reads: every byte of both flash banks' programmed
  // areas comes from the container or the assembly.
  const Bytes bank0 = RandomImage(31, 0x10000);
  Bytes bank1 = RandomImage(32, 0x10000);
  std::fill(bank1.begin() + 0x7400, bank1.end(), 0xFF);
  const std::string brn = Folder + "/image.brn";
  PutBrn(brn, bank0, bank1);
  ASSERT_TRUE(plugin.Write(brn.c_str()));
  Application->ProcessMessages();

  // The dump is exactly what the plug-in programmed.
  const Bytes dump = ReadFile(Folder + "/cache/Zorfel/1.bin");
  ASSERT_EQ(dump.size(), 0x18000u);
  sim::Rtd2120Model* chip = World->Rtd2120();
  EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x10000, chip->Bank(0).begin()));
  EXPECT_TRUE(std::equal(dump.begin() + 0x10000, dump.end(), chip->Bank(1).begin()));
  EXPECT_TRUE(std::all_of(chip->Bank(1).begin() + 0x8000, chip->Bank(1).end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  // The container's data is in there, not just anything the dump holds:
  // bank 0 behind the boot loader, its top and bank 1 in flash bank 1.
  EXPECT_TRUE(std::equal(bank0.begin(), bank0.begin() + 0xF800, chip->Bank(0).begin() + 0x800));
  EXPECT_TRUE(std::equal(bank0.begin() + 0xF800, bank0.end(), chip->Bank(1).begin() + 0x400));
  EXPECT_TRUE(std::equal(bank1.begin(), bank1.begin() + 0x7400, chip->Bank(1).begin() + 0xC00));
  EXPECT_EQ(Form->Progress().back(), 100);
}

TEST_F(SimulatedFtdiBoard, Rtd2120PlugInFailsTheBurnWhenTheChipIsSilent) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  Quillet plugin;
  ASSERT_TRUE(plugin.Lib.Loaded()) << plugin.Lib.LoadError();
  plugin.SetIICInterFace(Adapter.get());
  plugin.SetMainFrm(Form.get());
  Bytes bank0 = RandomImage(33, 0x10000);
  std::fill(bank0.begin() + 0x8000, bank0.end(), 0xFF);
  const Bytes bank1(0x10000, 0xFF);
  const std::string brn = Folder + "/image.brn";
  PutBrn(brn, bank0, bank1);
  EXPECT_FALSE(plugin.Write(brn.c_str()));
  EXPECT_EQ(World->Rtd2120()->Bank(0)[0x800], 0xFF);
}

}  // namespace
