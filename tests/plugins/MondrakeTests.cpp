// The MTV512 plug-in as the host meets it: the built library loaded with
// dlopen, bound by export name, driving the simulated MTV512 through a
// simulated-bus adapter, posting to a counting main window and writing its
// lines into a string list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrnWriter.h"
#include "BurnImages.h"
#include "Classes.h"
#include "Clock.h"
#include "CountingForm.h"
#include "Forms.h"
#include "I2cBus.h"
#include "Iicunit.h"
#include "Mtv512Model.h"
#include "PluginApi.h"
#include "PluginLibrary.h"
#include "PluginWindows.h"
#include "QtApp.h"
#include "ScratchFolder.h"
#include "SimAdapter.h"
#include "Texts.h"

namespace {

using burntest::Bytes;
using burntest::HexText;
using burntest::WithCrc16;

std::string PluginPath() { return PluginLibrary::BinDir() + "/mcu/Mondrake.so"; }

// One transaction as "94: AC CA 53"; long ones summarised by length.
std::string Describe(const sim::Transaction& t) {
  char head[8];
  std::snprintf(head, sizeof head, "%02X:", t.AddressByte);
  std::string s = head;
  if (!t.AddressAcked) s += " (nack)";
  if (t.Data.size() <= 8) {
    if (!t.Data.empty()) s += " " + sim::Hex(t.Data);
  } else {
    s += " " + sim::Hex({t.Data[0]}) + " +" + std::to_string(t.Data.size() - 1) + " bytes";
  }
  return s;
}

std::vector<std::string> Traffic(const sim::I2cBus& bus) {
  std::vector<std::string> out;
  for (const sim::Transaction& t : bus.Log()) out.push_back(Describe(t));
  return out;
}

std::uint16_t CrcOf(const std::uint8_t* data, int count) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < count; ++i) crc = sim::Mtv512Model::Crc16Update(crc, data[i]);
  return crc;
}

Bytes Pattern(int size, int seed) {
  Bytes b(size);
  for (int i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 3 + seed) & 0xFF);
  return b;
}

class MondrakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bus.Attach(&Chip);
    Lib = std::make_unique<PluginLibrary>(PluginPath());
    ASSERT_TRUE(Lib->Loaded()) << Lib->LoadError();
    ASSERT_TRUE(Api.Bind(*Lib).empty());
    Api.Lend(&Adapter, &Main, &Log);
  }
  void TearDown() override { Lib.reset(); }

  // Starts each case from a chip holding something other than 0xFF.
  void FillChip(std::uint8_t value) { Chip.Flash().fill(value); }

  QApplication& App = TestApp();
  ScopedFakeClock FakeClock;
  sim::Mtv512Model Chip{[] { return Clock().MonotonicMicros(); }};
  sim::I2cBus Bus;
  TSimBusAdapter Adapter{Bus};
  TCountingForm Main;
  TStringList Log;
  TScratchFolder Files{"mondrake"};
  std::unique_ptr<PluginLibrary> Lib;
  TMcuPluginApi Api;
};

const std::vector<std::string> BurnLines = {"Begin fire...", "Erase...", "Write..."};

TEST(MondrakeLibrary, ExportsExactlyTheFifteenNames) {
  const std::set<std::string> expected = {
      "SUMcuName",      "SetIICInterFace", "SetMainFrm",  "SupportReset", "SupportErase",
      "SupportExtFunc", "About",           "Setup",       "ExtFunc",      "Write",
      "Erase",          "Reset",           "ExtFuncName", "SetInfoList",  "SetIspFileExt"};
  EXPECT_EQ(PluginLibrary::ExportedSymbols(PluginPath()), expected);
}

TEST_F(MondrakeTest, TextsFitTheBufferAndEveryOperationIsOffered) {
  ExpectTextExport(Api.SUMcuName, "MTV512");
  ExpectTextExport(Api.ExtFuncName, "Enter Isp");
  ExpectTextExport(Api.SetIspFileExt, "(ZYR ISP fire file *.brn)|*.brn|(*.hex;*.bin)|*.hex;*.bin");
  EXPECT_TRUE(Api.SupportReset());
  EXPECT_TRUE(Api.SupportErase());
  EXPECT_TRUE(Api.SupportExtFunc());
}

TEST_F(MondrakeTest, EachLoadStartsAFreshEngineAndUnloadReallyUnloads) {
  for (int round = 0; round < 2; ++round) {
    Lib.reset();
    EXPECT_FALSE(PluginLibrary::IsResident(PluginPath())) << "the library stayed mapped";
    Lib = std::make_unique<PluginLibrary>(PluginPath());
    ASSERT_TRUE(Lib->Loaded()) << Lib->LoadError();
    ASSERT_TRUE(Api.Bind(*Lib).empty());
    // The new engine has the adapter only: no log was handed to it yet.
    Api.SetIICInterFace(&Adapter);
    EXPECT_TRUE(Api.Reset());
    EXPECT_TRUE(Lines(Log).empty());
    Api.SetInfoList(&Log);
    EXPECT_TRUE(Api.Reset());
    EXPECT_EQ(Lines(Log), std::vector<std::string>{"Reset..."});
    Log.Clear();
  }
}

TEST_F(MondrakeTest, BrnBurnsBankZeroWithTheExactTraffic) {
  const Bytes bank0 = Pattern(0x10000, 1), bank1 = Pattern(0x10000, 99);
  const std::string file = Files.Put("image.brn", brntest::EncodeBanks(bank0.data(), bank1.data()));
  FillChip(0x00);
  FakeClock->ResetSlept();

  EXPECT_TRUE(Api.Write(file.c_str()));

  EXPECT_EQ(Lines(Log), BurnLines);
  EXPECT_TRUE(std::equal(bank0.begin(), bank0.end(), Chip.Flash().begin()));
  EXPECT_FALSE(Chip.InProgrammingMode());
  EXPECT_EQ(FakeClock->SleptMs(), 240u);

  // Progress: whole bytes x 100 / 65536 after every page.
  std::vector<int> expected;
  for (int page = 1; page <= 256; ++page) expected.push_back(page * 25600 / 0x10000);
  EXPECT_EQ(Main.Progress(), expected);
  EXPECT_EQ((std::vector<int>(expected.begin(), expected.begin() + 8)),
            (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3}));

  // Every transaction, in order, with the page data compared in full.
  const std::uint16_t crc = CrcOf(bank0.data(), 0x10000);
  std::vector<sim::Transaction> want;
  auto tx = [&](std::uint8_t address, Bytes data) {
    want.push_back(sim::Transaction{address, true, std::move(data), true});
  };
  tx(0x94, {0xAC, 0xCA, 0x53});
  tx(0x96, {0x68, 0x00});
  tx(0x94, {0x00, 0x00});
  tx(0x96, {0xD0});
  for (int n = 0; n < 256; ++n) {
    tx(0x96, {0xA0, static_cast<std::uint8_t>(n)});
    Bytes data{0x00};
    data.insert(data.end(), bank0.begin() + n * 256, bank0.begin() + n * 256 + 256);
    tx(0x94, data);
  }
  tx(0x97, {0x01, 0x00, 0x00, static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  tx(0x96, {0x48});
  const auto& got = Bus.Log();
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(Traffic(Bus));
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "transaction " << i << ": " << Describe(got[i]) << ", expected "
                               << Describe(want[i]);
}

// Images through the loader: what reaches the chip, what is posted, and how
// the last short page goes out.
TEST_F(MondrakeTest, HexAndBinImagesBurnTheirLoadedLength) {
  const Bytes thousand = Pattern(1000, 5);
  Bytes full = Pattern(0x10000, 7);
  full[0xFFFF] = 0xFF;  // beyond the loader's 65,535 bytes: the erased chip holds it
  const Bytes small = Pattern(100, 3);
  const Bytes oneOver = Pattern(257, 6);  // a last page of a single byte
  struct {
    std::string Name;
    const Bytes& Source;
    std::string Content;
    int Loaded;
    std::vector<int> Progress;
  } cases[] = {
      {"a.hex", thousand, HexText(thousand), 1000, {25, 51, 76}},
      {"b.BIN", thousand, std::string(thousand.begin(), thousand.end()), 1000, {25, 51, 76}},
      {"c.Hex", small, HexText(small), 100, {}},
      {"d.bin", full, std::string(full.begin(), full.end()), 0xFFFF, {}},
      {"e.bin", oneOver, std::string(oneOver.begin(), oneOver.end()), 257, {99}},
  };
  for (int page = 1; page <= 255; ++page) cases[3].Progress.push_back(page * 25600 / 0xFFFF);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Chip.Flash().fill(0x00);
    Bus.ClearLog();
    Log.Clear();
    Main.Received.clear();
    const Bytes& source = c.Source;

    EXPECT_TRUE(Api.Write(Files.Put(c.Name, c.Content).c_str()));

    EXPECT_EQ(Lines(Log), BurnLines);
    EXPECT_EQ(Main.Progress(), c.Progress);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + c.Loaded, Chip.Flash().begin()));
    EXPECT_TRUE(std::all_of(Chip.Flash().begin() + c.Loaded, Chip.Flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // The last data transaction carries the short page behind its 0x00.
    const auto& log = Bus.Log();
    ASSERT_GE(log.size(), 3u);
    const sim::Transaction& lastPage = log[log.size() - 3];
    EXPECT_EQ(lastPage.AddressByte, 0x94);
    EXPECT_EQ(static_cast<int>(lastPage.Data.size()), 1 + (c.Loaded % 256 ? c.Loaded % 256 : 256));
  }
  EXPECT_EQ(cases[3].Progress.back(), 99) << "a 64 KB .bin stops at 99%";
}

// The loader leaves out the byte at 0xFFFF of a 64 KB image. Where it is
// 0xFF the erased chip holds it and the burn is right; where it is not, no
// burn could put it there, and the image is refused before any page goes
// out, raw or HEX alike.
TEST_F(MondrakeTest, AnImageWhoseByteAt0xFFFFIsNotErasedIsRefused) {
  for (std::uint8_t top : {0x00, 0x7E, 0xFF}) {
    Bytes image = Pattern(0x10000, 4);
    image[0xFFFF] = top;
    for (const std::string name : {"full.bin", "full.hex"}) {
      SCOPED_TRACE(name + " ending in " + sim::Hex({top}));
      const std::string content =
          name == "full.bin" ? std::string(image.begin(), image.end()) : HexText(image);
      Chip.Flash().fill(0x00);
      Bus.ClearLog();
      Log.Clear();
      const bool burned = Api.Write(Files.Put(name, content).c_str());
      if (top == 0xFF) {
        EXPECT_TRUE(burned);
        EXPECT_EQ(Lines(Log), BurnLines);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip.Flash().begin()));
        continue;
      }
      EXPECT_FALSE(burned);
      EXPECT_EQ(Lines(Log), (std::vector<std::string>{
                                "Begin fire...", "Erase...",
                                "Image byte at 0xFFFF is not 0xFF: it cannot be burned!"}));
      for (const sim::Transaction& t : Bus.Log())
        EXPECT_FALSE(t.AddressByte == 0x96 && !t.Data.empty() && t.Data[0] == 0xA0)
            << "a page was selected";
      EXPECT_TRUE(std::all_of(Chip.Flash().begin(), Chip.Flash().end(),
                              [](std::uint8_t b) { return b == 0xFF; }));
      // Leave programming mode for the next case.
      const std::uint8_t leave = 0x48;
      Bus.Write(0x96, &leave, 1);
    }
  }
}

TEST_F(MondrakeTest, FailedBurnsSayWhyAndStopWhereTheyMust) {
  const Bytes image = Pattern(1000, 9);
  const Bytes bank = Pattern(0x10000, 2);
  const std::string brn = Files.Put("ok.brn", brntest::EncodeBanks(bank.data(), bank.data()));
  struct {
    std::string Name;
    std::function<std::string()> File;  // the file name handed to Write
    std::function<void()> Arrange;
    std::vector<std::string> Lines;
    bool Erased;     // the chip was erased
    bool PagesSent;  // some page data went out
    bool Left;       // the sequence ended with 0x48
  } cases[] = {
      {"adapter refuses the entry key",
       [&] { return brn; },
       [&] { Adapter.FailWrites = true; },
       {"Begin fire...", "Enter isp error!"},
       false,
       false,
       false},
      {"no adapter handed over",
       [&] { return brn; },
       [&] { Api.SetIICInterFace(nullptr); },
       {"Begin fire...", "Enter isp error!"},
       false,
       false,
       false},
      {"missing BRN file",
       [&] { return Files.File("none.brn"); },
       [] {},
       {"Begin fire...", "Erase...", "BRN file format error!"},
       true,
       false,
       false},
      {"HEX text under .h00 is no BRN",
       [&] { return Files.Put("x.h00", HexText(image)); },
       [] {},
       {"Begin fire...", "Erase...", "BRN file format error!"},
       true,
       false,
       false},
      {"HEX cut short by a bad record",
       [&] { return Files.Put("x.hex", HexText(image, 30)); },
       [] {},
       {"Begin fire...", "Erase...", "HEX file format error!"},
       true,
       false,
       false},
      {"missing HEX file",
       [&] { return Files.File("none.hex"); },
       [] {},
       {"Begin fire...", "Erase...", "HEX file format error!"},
       true,
       false,
       false},
      {"missing BIN file",
       [&] { return Files.File("none.bin"); },
       [] {},
       {"Begin fire...", "Erase...", "BIN file read error!"},
       true,
       false,
       false},
      // Nobody writes into the pipes: opening one would hold the burn for
      // good. The chip was erased before the image is loaded.
      {"named pipe as HEX",
       [&] { return Files.Pipe("pipe.hex"); },
       [] {},
       {"Begin fire...", "Erase...", "HEX file format error!"},
       true,
       false,
       false},
      {"named pipe as BIN",
       [&] { return Files.Pipe("pipe.bin"); },
       [] {},
       {"Begin fire...", "Erase...", "BIN file read error!"},
       true,
       false,
       false},
      {"named pipe as BRN",
       [&] { return Files.Pipe("pipe.brn"); },
       [] {},
       {"Begin fire...", "Erase...", "BRN file format error!"},
       true,
       false,
       false},
      {"empty BIN file",
       [&] { return Files.Put("empty.bin", std::string()); },
       [] {},
       {"Begin fire...", "Erase...", "Image file is empty!"},
       true,
       false,
       false},
      {"HEX with nothing but its end record",
       [&] { return Files.Put("e.hex", HexText({})); },
       [] {},
       {"Begin fire...", "Erase...", "Image file is empty!"},
       true,
       false,
       false},
      {"page stored corrupted",
       [&] { return brn; },
       [&] { Chip.Faults.CorruptPage = 3; },
       {"Begin fire...", "Erase...", "Write...", "Crc error!"},
       true,
       true,
       true},
      {"read-back reports another CRC",
       [&] { return brn; },
       [&] { Chip.Faults.WrongStatus = true; },
       {"Begin fire...", "Erase...", "Write...", "Crc error!"},
       true,
       true,
       true},
      {"flash never leaves its erase",
       [&] { return brn; },
       [&] { Chip.Faults.StuckBusy = true; },
       {"Begin fire...", "Erase...", "Write...", "Crc error!"},
       true,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Chip.Faults = {};
    Adapter.FailWrites = false;
    Api.SetIICInterFace(&Adapter);
    Chip.Flash().fill(0x00);
    const int erasesBefore = Chip.ErasesDone(), leavesBefore = Chip.LeavesDone();
    const std::string file = c.File();
    c.Arrange();
    Bus.ClearLog();
    Log.Clear();

    EXPECT_FALSE(Api.Write(file.c_str()));

    EXPECT_EQ(Lines(Log), c.Lines);
    EXPECT_EQ(Chip.ErasesDone() > erasesBefore, c.Erased);
    EXPECT_EQ(Chip.LeavesDone() > leavesBefore, c.Left);
    bool pages = false;
    for (const sim::Transaction& t : Bus.Log())
      pages = pages || (t.AddressByte == 0x96 && !t.Data.empty() && t.Data[0] == 0xA0);
    EXPECT_EQ(pages, c.PagesSent);
    if (!c.Erased) {
      EXPECT_LE(Bus.Log().size(), 1u) << "nothing but the entry key goes out";
    }
    // Leave programming mode for the next case.
    Chip.Faults = {};
    const std::uint8_t leave = 0x48;
    Bus.Write(0x96, &leave, 1);
  }
}

// A simulated-bus adapter that lets the entry key through and then loses
// the board or the chip.
class TLostAfterEntryAdapter : public TSimBusAdapter {
 public:
  using TSimBusAdapter::TSimBusAdapter;
  bool IICWrite(std::uint8_t address, std::int32_t length, const std::uint8_t* data) override {
    const bool first = Writes == 0;
    if (!first && BoardGone) {
      ++Writes;
      return false;
    }
    const bool ok = TSimBusAdapter::IICWrite(address, length, data);
    if (first && AfterEntry) AfterEntry();
    return ok;
  }
  bool IICRead(std::uint8_t address, std::int32_t length, std::uint8_t* data) override {
    if (!BoardGone) return TSimBusAdapter::IICRead(address, length, data);
    ++Reads;
    return false;  // as the USB board on a time-out: nothing delivered
  }
  bool BoardGone = false;
  std::function<void()> AfterEntry;
};

// The read-back is the burn's only proof. When the adapter itself says the
// read failed, the bytes in the buffer came from no chip: a cleared buffer
// reads 0x0000, an undriven bus 0xFFFF, and an image with that very CRC must
// not pass for burned.
TEST_F(MondrakeTest, AReadBackTheAdapterCallsFailedIsNoProof) {
  struct {
    std::string Name;
    std::uint16_t ImageCrc;
    bool BoardGone;
    bool ChipSilent;
  } cases[] = {
      {"board lost after the entry key, image ending in its own CRC", 0x0000, true, false},
      {"chip silent after the entry key, image CRC 0xFFFF", 0xFFFF, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes image = WithCrc16(Pattern(1000, 11), c.ImageCrc);
    ASSERT_EQ(CrcOf(image.data(), 1000), c.ImageCrc);
    TLostAfterEntryAdapter adapter{Bus};
    adapter.BoardGone = c.BoardGone;
    if (c.ChipSilent) adapter.AfterEntry = [&] { Chip.Faults.NoAnswer = true; };
    Chip.Faults = {};
    FillChip(0x00);
    Log.Clear();
    Api.SetIICInterFace(&adapter);

    EXPECT_FALSE(Api.Write(Files.Put("self-checked.bin", image).c_str()));

    EXPECT_EQ(Lines(Log),
              (std::vector<std::string>{"Begin fire...", "Erase...", "Write...", "Crc error!"}));
    EXPECT_EQ(adapter.Reads, 1);
    EXPECT_EQ(Chip.Flash()[0], 0x00) << "nothing reached the chip";
    Chip.Faults = {};
    const std::uint8_t leave = 0x48;
    Bus.Write(0x96, &leave, 1);
  }
}

// Only the entry key's result and the CRC count: a board that reports page
// writes as failed while the chip took them still burns.
TEST_F(MondrakeTest, WriteResultsAfterTheEntryKeyAreNotJudged) {
  const Bytes image = Pattern(1000, 12);
  TLostAfterEntryAdapter adapter{Bus};
  adapter.AfterEntry = [&] { adapter.FailWrites = true; };
  Api.SetIICInterFace(&adapter);
  FillChip(0x00);

  EXPECT_TRUE(Api.Write(Files.Put("image.bin", image).c_str()));

  EXPECT_EQ(Lines(Log), BurnLines);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip.Flash().begin()));
  EXPECT_FALSE(Chip.InProgrammingMode());
}

TEST_F(MondrakeTest, WithoutALogTheBurnRunsSilently) {
  const Bytes image = Pattern(700, 4);
  Api.SetInfoList(nullptr);
  EXPECT_TRUE(Api.Write(Files.Put("quiet.bin", image).c_str()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip.Flash().begin()));
  EXPECT_EQ(Log.Count(), 0);
  EXPECT_FALSE(Api.Write(nullptr)) << "an empty name is no BRN container";
  EXPECT_EQ(Log.Count(), 0);
}

TEST_F(MondrakeTest, EraseAndResetTraffic) {
  struct {
    std::string Name;
    bool (*Fn)();
    std::string Line;
    std::vector<std::string> Traffic;
    std::uint64_t SleptMs;
  } cases[] = {
      {"Erase",
       Api.Erase,
       "Erase...",
       {"94: AC CA 53", "96: 68 00", "94: 00 00", "96: D0", "96: 48"},
       40},
      {"Reset", Api.Reset, "Reset...", {"94: AC CA 53", "94: 00 00", "96: D0", "96: 48"}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Chip.Flash().fill(0x12);
    Bus.ClearLog();
    Log.Clear();
    FakeClock->ResetSlept();
    Adapter.FailWrites = false;
    EXPECT_TRUE(c.Fn());
    EXPECT_EQ(Traffic(Bus), c.Traffic);
    EXPECT_EQ(Lines(Log), std::vector<std::string>{c.Line});
    EXPECT_EQ(FakeClock->SleptMs(), c.SleptMs);
    EXPECT_EQ(Chip.Flash()[0x4321], c.Name == "Erase" ? 0xFF : 0x12);
    EXPECT_FALSE(Chip.InProgrammingMode());

    // A refused entry key ends the sequence at once, without a line of its own.
    Bus.ClearLog();
    Log.Clear();
    Adapter.FailWrites = true;
    EXPECT_FALSE(c.Fn());
    EXPECT_EQ(Traffic(Bus), std::vector<std::string>{"94: AC CA 53"});
    EXPECT_EQ(Lines(Log), std::vector<std::string>{c.Line});
    Adapter.FailWrites = false;
    const std::uint8_t leave = 0x48;
    Bus.Write(0x96, &leave, 1);
  }
}

TEST_F(MondrakeTest, AboutIsCentredOnTheMainWindowAndDestroyedAfter) {
  // A main window smaller than the About window: the halved differences are
  // negative odd numbers and round toward zero (-177 / 2 = -88, -41 / 2 = -20).
  Main.SetBounds(100, 50, 200, 80);
  TSeenForm seen;
  WhenShown("Mtv512AboutForm", [&](TForm* form) {
    seen = Look(form);
    PressEnter(form);
  });

  Api.About();

  ASSERT_TRUE(seen.Modal) << "no modal About window";
  EXPECT_EQ(seen.Caption, "About...");
  EXPECT_EQ(seen.Left, 12);
  EXPECT_EQ(seen.Top, 30);
  EXPECT_EQ(seen.Width, 377);
  EXPECT_EQ(seen.Height, 121);
  EXPECT_EQ(seen.Owner, &Main);
  EXPECT_EQ(seen.Label1, "Mtv512 Isp  ZVer1.1");
  EXPECT_FALSE(seen.Label2.empty());
  EXPECT_EQ(seen.Button, "Close");
  EXPECT_EQ(seen.ButtonWidth, 129);
  EXPECT_EQ(seen.ButtonHeight, 25);
  // The title is what the eye meets first: bold and larger than the line
  // below it.
  EXPECT_TRUE(seen.Font1.bold());
  EXPECT_GT(seen.Font1.pixelSize(), seen.Font2.pixelSize());
  EXPECT_FALSE(AnyWindowNamed("Mtv512AboutForm")) << "the About window outlived its call";
}

std::vector<std::string> MessageBoxTexts;

TEST_F(MondrakeTest, SetupShowsOneLineOfInformation) {
  MessageBoxTexts.clear();
  Application->SetMessageBoxSink([](const std::string& text) { MessageBoxTexts.push_back(text); });
  Api.Setup();
  Application->SetMessageBoxSink(nullptr);
  ASSERT_EQ(MessageBoxTexts.size(), 1u);
  EXPECT_FALSE(MessageBoxTexts[0].empty());
  EXPECT_EQ(MessageBoxTexts[0].find('\n'), std::string::npos);
}

// A main window whose every message moves the fake clock on, standing in for
// the time the host's message handling and the bus take on a real machine.
class TTickingForm : public TCountingForm {
 public:
  explicit TTickingForm(TFakeClock& clock) : Fake(clock) {}
  void Dispatch(TMessage& m) override {
    TCountingForm::Dispatch(m);
    Fake.Advance(100000);
  }
  TFakeClock& Fake;
};

TEST_F(MondrakeTest, ExtFuncKnocksForElevenSecondsEvenWithoutABoard) {
  TIICBase bare;
  TTickingForm ticking(*FakeClock);
  struct {
    std::string Name;
    TIICBase* Adapter;
  } cases[] = {{"bare adapter", &bare}, {"simulated chip", &Adapter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ticking.Received.clear();
    Api.SetIICInterFace(c.Adapter);
    Api.SetMainFrm(&ticking);
    Bus.ClearLog();
    const TDateTime start = Now();

    EXPECT_TRUE(Api.ExtFunc("ignored.brn"));

    const double seconds = (Now() - start) * 86400.0;
    EXPECT_GT(seconds, 10.99);
    EXPECT_LT(seconds, 11.2);
    const std::vector<int> posts = ticking.Progress();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), 0);
    EXPECT_EQ(posts.back(), 100);
    EXPECT_TRUE(std::is_sorted(posts.begin(), posts.end()));
    std::set<int> values(posts.begin(), posts.end());
    EXPECT_EQ(values, (std::set<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    if (c.Adapter == &Adapter) {
      EXPECT_TRUE(Chip.InProgrammingMode());
      EXPECT_EQ(Bus.Log().size(), posts.size() + 1) << "one entry key per pass";
    }
  }
}

TEST_F(MondrakeTest, ExtFuncEndsAtMidnight) {
  FakeClock->SetNow(EncodeDate(2025, 12, 31) + EncodeTime(23, 59, 55, 0));
  TTickingForm ticking(*FakeClock);
  Api.SetMainFrm(&ticking);
  const TDateTime start = Now();

  EXPECT_TRUE(Api.ExtFunc(nullptr));

  const double seconds = (Now() - start) * 86400.0;
  EXPECT_GT(seconds, 4.99);
  EXPECT_LT(seconds, 5.2);
  EXPECT_EQ(ticking.Progress().back(), 40);
}

}  // namespace
