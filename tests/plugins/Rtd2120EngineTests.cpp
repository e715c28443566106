// The RTD2120 engine against the simulated chip on the transaction-level
// bus: the exact bytes of every primitive, progress, the waits' bounds on the
// fake clock, the checksums, and the use count in the settings file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "CountingForm.h"
#include "Forms.h"
#include "I2cBus.h"
#include "Inifiles.h"
#include "Ispunit.h"
#include "Messages.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimAdapter.h"
#include "Sysutils.h"

namespace {

namespace fs = std::filesystem;
using sim::Rtd2120Model;
using sim::Transaction;
using Bytes = std::vector<std::uint8_t>;

Transaction W(std::uint8_t address, Bytes data) {
  return Transaction{address, true, std::move(data), true};
}
Transaction R(std::uint8_t address, std::uint8_t value) {
  return Transaction{address, true, {value}, true};
}

Bytes PageFrame(const Bytes& data) {
  Bytes frame{0x94};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.resize(257, 0xFF);
  return frame;
}

std::string Describe(const std::vector<Transaction>& log) {
  std::string out;
  for (const Transaction& t : log) {
    char head[16];
    std::snprintf(head, sizeof head, "%02X%s [", t.AddressByte, t.AddressAcked ? "" : "~");
    Bytes shown(t.Data.begin(), t.Data.begin() + std::min<std::size_t>(t.Data.size(), 8));
    out += head + sim::Hex(shown) + (t.Data.size() > 8 ? " ...]\n" : "]\n");
  }
  return out;
}

// A folder of its own stands in for the host's folder, so the engine's
// settings file lands there.
class TempHostFolder : public TProgramFolder {
 public:
  TempHostFolder() : TProgramFolder("zorfel-engine") {}
  std::string Ini() const { return Path + "/Zorfel.ini"; }
};

class Rtd2120EngineTest : public ::testing::Test {
 protected:
  // One adapter for the whole suite: each adapter object calibrates its
  // timer for 1/16 s when it is built.
  static void SetUpTestSuite() {
    TestApp();
    SharedBus = new sim::I2cBus;
    SharedAdapter = new TSimBusAdapter(*SharedBus);
  }
  static void TearDownTestSuite() {
    delete SharedAdapter;
    delete SharedBus;
  }

  Rtd2120EngineTest() : Chip([] { return Clock().MonotonicMicros(); }), Bus(*SharedBus) {
    Bus.Attach(&Chip);
    Bus.ClearLog();
    Bus.SetLogging(true);
    Engine = std::make_unique<TIspUnit>();
    Engine->SetAdapter(SharedAdapter);
    Engine->SetMainForm(&Form);
  }
  ~Rtd2120EngineTest() override {
    Engine.reset();
    Bus.Detach(&Chip);
  }

  // Puts the chip in programming mode with the erase behind it, then forgets
  // the traffic and the pauses that took.
  void Prepare() {
    ASSERT_TRUE(Engine->EnterIsp());
    ASSERT_TRUE(Engine->EraseChip());
    Bus.ClearLog();
    FakeClock->ResetSlept();
  }

  std::uint64_t Slept() { return FakeClock->SleptMs(); }
  const std::vector<Transaction>& Log() const { return Bus.Log(); }

  static Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
  }

  static sim::I2cBus* SharedBus;
  static TSimBusAdapter* SharedAdapter;

  TempHostFolder Folder;
  ScopedFakeClock FakeClock;
  Rtd2120Model Chip;
  sim::I2cBus& Bus;
  TCountingForm Form;
  std::unique_ptr<TIspUnit> Engine;
};

sim::I2cBus* Rtd2120EngineTest::SharedBus = nullptr;
TSimBusAdapter* Rtd2120EngineTest::SharedAdapter = nullptr;

// ---------------------------------------------------------------------------
// Exact transactions of each primitive against a healthy chip, and the pauses
// they took on the fake clock. The chip's busy times (erase 60 ms, page
// 1.5 ms, address set-up and CRC 5 ms) make the erase and page polls see one
// busy read each; a page's start address keeps the address set-up bit (0x08)
// up meanwhile, which the page wait rightly ignores.

struct TPrimitiveCase {
  const char* Name;
  bool InProgrammingMode;
  std::function<bool(TIspUnit&)> Run;
  std::vector<Transaction> Expected;
  std::uint64_t SleptMs;
};

TEST_F(Rtd2120EngineTest, PrimitivesSendExactlyTheseTransactions) {
  const Bytes partial{0x01, 0x02, 0x03};
  const Bytes erased(0xFEFF - 0x0102 + 1, 0xFF);
  const std::uint8_t erasedCrc = Rtd2120Model::Crc8(erased.data(), erased.size());
  const std::vector<TPrimitiveCase> cases = {
      {"EnterIsp",
       false,
       [](TIspUnit& e) { return e.EnterIsp(); },
       {W(0x94, {0x90, 0x40}), W(0x94, {0x36, 0x00}), W(0x94, {0x90}), R(0x95, 0x40)},
       1},
      {"EraseChip",
       true,
       [](TIspUnit& e) { return e.EraseChip(); },
       {W(0x94, {0x90, 0xC0}), W(0x94, {0x90}), R(0x95, 0xC0), W(0x94, {0x90}), R(0x95, 0x40)},
       60},
      {"LeaveIsp", true, [](TIspUnit& e) { return e.LeaveIsp(); }, {W(0x94, {0x90, 0x00})}, 0},
      {"SelectBank(1)",
       true,
       [](TIspUnit& e) { return e.SelectBank(1); },
       {W(0x94, {0x90, 0x60})},
       0},
      {"SelectBank(2) is bank 0",
       true,
       [](TIspUnit& e) { return e.SelectBank(2); },
       {W(0x94, {0x90, 0x40})},
       0},
      {"WritePage pads a short page and sends the low 8 bits of its number",
       true,
       [&](TIspUnit& e) { return e.WritePage(partial.data(), 0x1234, 0x00, 3); },
       {W(0x96, {0x92, 0x34, 0x00}), W(0x94, PageFrame(partial)), W(0x94, {0x90}), R(0x95, 0x58),
        W(0x94, {0x90}), R(0x95, 0x48)},
       2},
      {"ReadDeviceCrc over an erased range",
       true,
       [&](TIspUnit& e) {
         std::uint8_t crc = 0;
         return e.ReadDeviceCrc(1, 0x0102, 0xFEFF, &crc) && crc == erasedCrc;
       },
       {W(0x94, {0x90, 0x60}), W(0x96, {0x92, 0x01, 0x02}), W(0x96, {0xA0, 0xFE, 0xFF}),
        W(0x94, {0x90}), R(0x95, 0x60), W(0x94, {0xA2, 0x80}), W(0x94, {0xA2}), R(0x95, 0x00),
        W(0x94, {0xA3}), R(0x95, erasedCrc)},
       20},
  };
  for (const TPrimitiveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.InProgrammingMode)
      Prepare();
    else
      Engine->LeaveIsp();
    Bus.ClearLog();
    FakeClock->ResetSlept();
    EXPECT_TRUE(c.Run(*Engine));
    EXPECT_EQ(Log(), c.Expected) << Describe(Log());
    EXPECT_EQ(Slept(), c.SleptMs);
  }
}

TEST_F(Rtd2120EngineTest, AllFfPagesSendNothing) {
  Prepare();
  const Bytes blank(256, 0xFF);
  EXPECT_TRUE(Engine->WritePage(blank.data(), 5, 0, 256));
  EXPECT_TRUE(Engine->WritePage(blank.data(), 6, 0, 0));
  EXPECT_TRUE(Log().empty()) << Describe(Log());
  EXPECT_EQ(FakeClock->SleepCalls(), 0u);

  // A page that is 0xFF only in its first bytes is still sent.
  Bytes last(256, 0xFF);
  last[255] = 0xFE;
  EXPECT_TRUE(Engine->WritePage(last.data(), 7, 0, 256));
  EXPECT_FALSE(Log().empty());
}

TEST_F(Rtd2120EngineTest, WriteDataOf1024BytesPostsQuartersAndSendsFourPages) {
  Prepare();
  Bytes data = Random(1024, 1);
  // Pages 1 and 2 are erased already and are skipped, yet still posted.
  std::fill(data.begin() + 256, data.begin() + 768, 0xFF);
  EXPECT_TRUE(Engine->WriteData(data.data(), 1024, 1));
  Application->ProcessMessages();
  EXPECT_EQ(Form.Progress(), (std::vector<int>{0, 25, 50, 75, 100}));

  std::vector<Bytes> pageStarts;
  for (const Transaction& t : Log())
    if (t.AddressByte == 0x96) pageStarts.push_back(t.Data);
  EXPECT_EQ(pageStarts, (std::vector<Bytes>{{0x92, 0x00, 0x00}, {0x92, 0x03, 0x00}}))
      << "no fifth page, and the blank ones skipped";
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().front(), W(0x94, {0x90, 0x60})) << "bank selected first";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip.Bank(1).begin()));
}

// The window sees each percentage while the burn is still running: pending
// messages are let through after every full page, though not after the
// final 100, which waits for the caller.
TEST_F(Rtd2120EngineTest, ProgressReachesTheWindowPageByPage) {
  Prepare();
  struct TWatchingForm : TForm {
    std::function<int()> Pages;
    std::vector<std::pair<int, int>> Seen;  // percent, pages programmed by then
    void Dispatch(TMessage& m) override {
      if (m.Msg == WM_ISP_PROGRESS) Seen.emplace_back(static_cast<int>(m.WParam), Pages());
    }
  } watcher;
  const int before = Chip.PagesProgrammed();
  watcher.Pages = [&] { return Chip.PagesProgrammed() - before; };
  Engine->SetMainForm(&watcher);
  const Bytes data = Random(1024, 5);
  EXPECT_TRUE(Engine->WriteData(data.data(), 1024, 0));
  using Seen = std::vector<std::pair<int, int>>;
  EXPECT_EQ(watcher.Seen, (Seen{{0, 1}, {25, 2}, {50, 3}, {75, 4}}));
  Application->ProcessMessages();
  EXPECT_EQ(watcher.Seen.back(), (std::pair<int, int>{100, 4}));
  Engine->SetMainForm(&Form);
}

TEST_F(Rtd2120EngineTest, WriteDataEndsWithAPartialPagePaddedWithFf) {
  Prepare();
  const Bytes data = Random(256 + 10, 2);
  EXPECT_TRUE(Engine->WriteData(data.data(), static_cast<int>(data.size()), 0));
  Application->ProcessMessages();
  EXPECT_EQ(Form.Progress(), (std::vector<int>{0, 100}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip.Bank(0).begin()));
  EXPECT_EQ(Chip.Bank(0)[266], 0xFF);
  EXPECT_EQ(Chip.PagesProgrammed(), 2);
}

TEST_F(Rtd2120EngineTest, WriteDataOfLessThanOnePagePostsOnlyTheEnd) {
  Prepare();
  const Bytes data{0x00, 0x11};
  EXPECT_TRUE(Engine->WriteData(data.data(), 2, 0));
  Application->ProcessMessages();
  EXPECT_EQ(Form.Progress(), (std::vector<int>{100}));
  EXPECT_EQ(Chip.Bank(0)[1], 0x11);
}

TEST_F(Rtd2120EngineTest, WholeBankWrittenMatchesTheDeviceCrc) {
  for (int bank : {0, 1}) {
    SCOPED_TRACE(bank);
    Prepare();
    Bus.SetLogging(false);
    const Bytes data = Random(0x10000, 10 + bank);
    const int pagesBefore = Chip.PagesProgrammed();
    EXPECT_TRUE(Engine->WriteData(data.data(), 0x10000, bank));
    std::uint8_t deviceCrc = 0;
    EXPECT_TRUE(Engine->ReadDeviceCrc(bank, 0, 0xFFFF, &deviceCrc));
    EXPECT_EQ(deviceCrc, Engine->CalcCrc8(data.data(), 0x10000));
    EXPECT_EQ(Chip.Bank(bank), data);
    EXPECT_EQ(Chip.PagesProgrammed() - pagesBefore, 256)
        << "the zero-length page after 255 sends nothing";
    Chip.EraseAll();
    Bus.SetLogging(true);
  }
}

TEST_F(Rtd2120EngineTest, CorruptPageShowsInTheDeviceCrc) {
  Prepare();
  Chip.Faults.CorruptBank = 0;
  Chip.Faults.CorruptPage = 9;
  const Bytes data = Random(0x4000, 3);
  EXPECT_TRUE(Engine->WriteData(data.data(), 0x4000, 0)) << "the chip reports nothing wrong";
  std::uint8_t deviceCrc = 0;
  EXPECT_TRUE(Engine->ReadDeviceCrc(0, 0, 0x3FFF, &deviceCrc));
  EXPECT_NE(deviceCrc, Engine->CalcCrc8(data.data(), 0x4000));
}

// ---------------------------------------------------------------------------
// Every wait ends within its bound when the chip misbehaves; the pauses are
// counted on the fake clock.

struct TFailureCase {
  const char* Name;
  std::function<void(Rtd2120Model::TFaults&)> Break;
  bool InProgrammingMode;
  std::function<bool(TIspUnit&)> Run;
  std::uint64_t SleptMs;
  int Reads;  // one-byte reads at 0x95
};

const Bytes Page(256, 0x00);

bool ReadCrc(TIspUnit& e) {
  std::uint8_t crc = 0;
  return e.ReadDeviceCrc(0, 0, 0xFF, &crc);
}

TEST_F(Rtd2120EngineTest, FailuresEndWithinTheirBounds) {
  const std::vector<TFailureCase> cases = {
      {"entry status 0x41", [](auto& f) { f.EntryStatus = 0x41; }, false,
       [](TIspUnit& e) { return e.EnterIsp(); }, 6, 3},
      {"entry status 0xC0", [](auto& f) { f.EntryStatus = 0xC0; }, false,
       [](TIspUnit& e) { return e.EnterIsp(); }, 6, 3},
      {"stuck erase", [](auto& f) { f.StuckErase = true; }, true,
       [](TIspUnit& e) { return e.EraseChip(); }, 150, 10},
      {"stuck page", [](auto& f) { f.StuckPage = true; }, true,
       [](TIspUnit& e) { return e.WritePage(Page.data(), 0, 0, 256); }, 11, 10},
      {"stuck address set-up", [](auto& f) { f.StuckAddress = true; }, true, ReadCrc, 210, 21},
      // One read of the address status, then 101 of the CRC status.
      {"stuck CRC", [](auto& f) { f.StuckCrc = true; }, true, ReadCrc, 20, 1 + 101},
      {"no answer: entry", [](auto& f) { f.NoAnswer = true; }, false,
       [](TIspUnit& e) { return e.EnterIsp(); }, 6, 3},
      {"no answer: erase", [](auto& f) { f.NoAnswer = true; }, true,
       [](TIspUnit& e) { return e.EraseChip(); }, 150, 10},
      {"no answer: page", [](auto& f) { f.NoAnswer = true; }, true,
       [](TIspUnit& e) { return e.WritePage(Page.data(), 0, 0, 256); }, 11, 10},
      {"no answer: CRC", [](auto& f) { f.NoAnswer = true; }, true, ReadCrc, 210, 21},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Chip.Faults = {};
    if (c.InProgrammingMode)
      Prepare();
    else
      Engine->LeaveIsp();
    c.Break(Chip.Faults);
    Bus.ClearLog();
    FakeClock->ResetSlept();
    EXPECT_FALSE(c.Run(*Engine));
    EXPECT_EQ(Slept(), c.SleptMs);
    int reads = 0;
    for (const Transaction& t : Log()) reads += t.AddressByte == 0x95;
    EXPECT_EQ(reads, c.Reads);
  }
  Chip.Faults = {};
}

TEST_F(Rtd2120EngineTest, UnfinishedPageStopsWriteDataWithoutPostingIt) {
  Prepare();
  Bytes data = Random(1024, 4);
  std::fill(data.begin(), data.begin() + 512, 0xFF);  // pages 0 and 1 skipped
  Chip.Faults.StuckPage = true;
  EXPECT_FALSE(Engine->WriteData(data.data(), 1024, 0));
  Application->ProcessMessages();
  EXPECT_EQ(Form.Progress(), (std::vector<int>{0, 25}));
  int pagesSent = 0;
  for (const Transaction& t : Log()) pagesSent += t.AddressByte == 0x96;
  EXPECT_EQ(pagesSent, 1) << "stops at page 2";
}

// The device CRC is the burn's proof, and a failed read leaves 0xFF, itself
// a CRC: a check whose own transfers the adapter reports failed proves
// nothing, even where the chip did everything right.
TEST_F(Rtd2120EngineTest, ACrcCheckTheAdapterReportsFailedProvesNothing) {
  Prepare();
  const Bytes data = Random(256, 8);
  ASSERT_TRUE(Engine->WritePage(data.data(), 0, 0, 256));
  const std::uint8_t expected = Engine->CalcCrc8(data.data(), 256);
  struct {
    const char* Name;
    bool FailWrites, FailReads, Proves;
  } cases[] = {{"both reported done", false, false, true},
               {"writes reported failed", true, false, false},
               {"reads reported failed", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SharedAdapter->FailWrites = c.FailWrites;
    SharedAdapter->FailReads = c.FailReads;
    std::uint8_t crc = 0;
    EXPECT_EQ(Engine->ReadDeviceCrc(0, 0, 0xFF, &crc), c.Proves);
    EXPECT_EQ(crc, expected) << "the chip computed it all the same";
  }
  SharedAdapter->FailWrites = SharedAdapter->FailReads = false;
}

// A board that transfers nothing (the bare adapter) and no adapter at all
// must never look like a finished step.
TEST_F(Rtd2120EngineTest, SilentAdapterNeverSucceeds) {
  TIICBase bare;
  for (TIICBase* adapter : {&bare, static_cast<TIICBase*>(nullptr)}) {
    Engine->SetAdapter(adapter);
    FakeClock->ResetSlept();
    EXPECT_FALSE(Engine->EnterIsp());
    EXPECT_FALSE(Engine->EraseChip());
    EXPECT_FALSE(Engine->WritePage(Page.data(), 0, 0, 256));
    std::uint8_t crc = 0;
    EXPECT_FALSE(Engine->ReadDeviceCrc(0, 0, 0xFF, &crc));
    EXPECT_EQ(Slept(), 6u + 150u + 11u + 210u);
  }
}

// ---------------------------------------------------------------------------
// Checksums.

TEST(Rtd2120Checksums, PublishedCheckValues) {
  const std::string digits = "123456789";
  const auto* p = reinterpret_cast<const std::uint8_t*>(digits.data());
  TempHostFolder folder;
  TIspUnit engine;
  EXPECT_EQ(engine.CalcCrc8(p, 9), 0xF4);
  EXPECT_EQ(engine.CalcCrc8(p, 0), 0x00);

  std::int32_t crc = 0xFFFF;
  Crc16Update(p, 9, &crc);
  EXPECT_EQ(crc, 0xAEE7);

  // Chained ranges give the same as one; an empty range changes nothing.
  std::int32_t chained = 0xFFFF;
  Crc16Update(p, 4, &chained);
  Crc16Update(p + 4, 0, &chained);
  Crc16Update(p + 4, 5, &chained);
  EXPECT_EQ(chained, 0xAEE7);

  // The table is the chip's CRC: the bit-by-bit form agrees byte for byte.
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    ASSERT_EQ(Crc8Table[i], Rtd2120Model::Crc8(&b, 1)) << i;
  }
  static_assert(Crc8Table[1] == 0x07 && Crc16Table[1] == 0x8005);
}

// ---------------------------------------------------------------------------
// Use count in the settings file.

TEST(Rtd2120UseCount, DefaultsTo100AndIsWrittenBackOnDestruction) {
  TempHostFolder folder;
  {
    TIspUnit engine;
    EXPECT_EQ(engine.UseCount, 100);
    EXPECT_EQ(engine.OptionByte, 0);
    EXPECT_EQ(engine.MaxUseCount, 0);
    EXPECT_EQ(engine.Adapter, nullptr);
    EXPECT_EQ(engine.InfoStrings, nullptr);
    EXPECT_EQ(engine.GetMainForm(), nullptr);
    EXPECT_FALSE(FileExists(folder.Ini())) << "nothing is written before destruction";
  }
  EXPECT_EQ(TIniFile(folder.Ini()).ReadString("RTD2120IB_512", "COUNT", ""), "100");

  TIniFile(folder.Ini()).WriteInteger("rtd2120ib_512", "count", 250);
  {
    TIspUnit engine;
    EXPECT_EQ(engine.UseCount, 250);
    engine.UseCount = -7;
  }
  EXPECT_EQ(TIniFile(folder.Ini()).ReadInteger("RTD2120IB_512", "COUNT", 0), -7);
}

TEST(Rtd2120UseCount, RefusedWriteIsReportedNotThrown) {
  SetProgramFileNameForTesting("/nonexistent-zorfel-folder/Zorfel");
  testing::internal::CaptureStderr();
  {
    auto engine = std::make_unique<TIspUnit>();
    EXPECT_EQ(engine->UseCount, 100);
    EXPECT_NO_THROW(engine.reset());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  SetProgramFileNameForTesting("");
  EXPECT_NE(err.find("Unable to write to /nonexistent-zorfel-folder/Zorfel.ini"), std::string::npos)
      << err;
}

}  // namespace
