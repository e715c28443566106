// The RTD2120 plug-in as the host meets it: each build of the library loaded
// with dlopen and bound by export name, burning BRN containers into the
// simulated RTD2120 through a simulated-bus adapter, posting to a counting
// main window, keeping its use count in a settings file of a temporary host
// folder and dumping its image into a temporary cache folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// GCC 12 sees a copy past a 256-byte header where the container grows it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "BrnWriter.h"
#include "BurnImages.h"
#pragma GCC diagnostic pop
#include "Classes.h"
#include "Clock.h"
#include "CountingForm.h"
#include "ErrorBoxes.h"
#include "Forms.h"
#include "I2cBus.h"
#include "Iicunit.h"
#include "Inifiles.h"
#include "PluginApi.h"
#include "PluginLibrary.h"
#include "PluginWindows.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "ScratchFolder.h"
#include "SimAdapter.h"
#include "Sysutils.h"

// Under LeakSanitizer: fontconfig keeps its configuration for the life of
// the process, which a window that measures its text loads.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using brntest::WriteBytes;
using burntest::ReadFile;

// What tells the two builds apart, written out here rather than taken from
// the product.
struct TBuild {
  const char* Label;
  const char* Folder;  // below the build's bin folder
  const char* McuName;
  const char* AboutText;
  const char* BootLoader;
  bool Crc16;  // "512": one CRC-16; "2120": three CRC-8
};
const TBuild Build512{"512",
                      "/mcu",
                      "RTD2120 IIC Isp V03 - 512",
                      "RTD2120 Isp Board - 512 Ver2.5",
                      "Quillet_512_RV1.bot",
                      true};
const TBuild Build2120{"2120",
                       "/variants/2120/mcu",
                       "RTD2120 IIC Isp V03 - R2120",
                       "RTD2120 Isp Board - 2120 Ver2.5",
                       "Quillet_2120_RV1.bot",
                       false};

void PrintTo(const TBuild& build, std::ostream* os) { *os << build.Label; }

std::string LibraryPath(const TBuild& build) {
  return PluginLibrary::BinDir() + build.Folder + "/Quillet_2120.so";
}

// The three exports the RTD2120 plug-in adds to every plug-in's.
struct TQuilletApi : TMcuPluginApi {
  char* (*GetLastIspError)(char*) = nullptr;
  std::int32_t (*UserFireCount)() = nullptr;
  void (*MaxFireCount)(std::int32_t) = nullptr;

  std::vector<std::string> Bind(const PluginLibrary& lib) {
    std::vector<std::string> missing = TMcuPluginApi::Bind(lib);
    for (const std::string& name : lib.BindAll({{"GetLastIspError", GetLastIspError},
                                                {"UserFireCount", UserFireCount},
                                                {"MaxFireCount", MaxFireCount}}))
      missing.push_back(name);
    return missing;
  }

  std::string LastError() const {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    GetLastIspError(buffer);
    return buffer;
  }
};

// Checksums as published, bit by bit, independent of the product's tables
// (the CRC-16 is burntest::Crc16).
std::uint8_t Crc8(const std::uint8_t* data, std::size_t n) {
  return sim::Rtd2120Model::Crc8(data, n);
}

// Distinct bytes that never end in 0xFF, with an 0xFF now and then inside.
Bytes Data(int size, int seed) {
  Bytes b(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    b[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
  if (size > 0) b.back() = 0x5A;
  return b;
}

// A 0x10000-byte bank holding `data` from offset 0, 0xFF after it.
Bytes Bank(const Bytes& data) {
  Bytes bank(0x10000, 0xFF);
  std::copy(data.begin(), data.end(), bank.begin());
  return bank;
}

int Trimmed(const Bytes& bank) {
  int n = static_cast<int>(bank.size());
  while (n > 0 && bank[n - 1] == 0xFF) --n;
  return n;
}

// The programming image as the layout rules give it, for comparison with the
// plug-in's dump.
struct TReference {
  Bytes Image;
  int Bank0Length = 0;
  int Bank1Length = 0;
};
TReference ReferenceImage(const Bytes& bank0, const Bytes& bank1, const Bytes& boot, int useCount,
                          const TBuild& build) {
  const int len0 = Trimmed(bank0), len1 = Trimmed(bank1);
  const int part1 = std::min(len0, 0xF800), part2 = std::max(len0 - 0xF800, 0);
  const int pages1 = (part1 + 255) / 256, pages2 = (part2 + 255) / 256, pagesB = (len1 + 255) / 256;
  TReference r;
  r.Image.assign(0x18000, 0xFF);
  Bytes& img = r.Image;
  std::copy(boot.begin(), boot.begin() + std::min<std::size_t>(boot.size(), 0xFFFF), img.begin());
  std::copy(bank0.begin(), bank0.begin() + pages1 * 256, img.begin() + 0x800);
  std::copy(bank0.begin() + 0xF800, bank0.begin() + 0xF800 + pages2 * 256, img.begin() + 0x10400);
  std::copy(bank1.begin(), bank1.begin() + pagesB * 256, img.begin() + 0x10C00);
  img[0x7F0] = static_cast<std::uint8_t>(pages1);
  img[0x7F1] = static_cast<std::uint8_t>(pages2);
  img[0x7F2] = static_cast<std::uint8_t>(pagesB);
  if (build.Crc16) {
    std::uint16_t crc = burntest::Crc16(&img[0x800], pages1 * 256);
    crc = burntest::Crc16(&img[0x10400], pages2 * 256, crc);
    img[0x7F3] = static_cast<std::uint8_t>(crc >> 8);
    img[0x7F4] = static_cast<std::uint8_t>(crc);
  } else {
    img[0x7F3] = Crc8(&img[0x800], pages1 * 256);
    img[0x7F4] = Crc8(&img[0x10400], pages2 * 256);
    img[0x7F5] = Crc8(&img[0x10C00], pagesB * 256);
  }
  img[0x7F6] = 0;
  img[0x10000] = static_cast<std::uint8_t>(useCount >> 8);
  img[0x10001] = static_cast<std::uint8_t>(useCount);
  r.Bank0Length = part1 + 0x800;
  r.Bank1Length = len1 > 0 ? len1 + 0xC00 : part2 + 0x400;
  return r;
}

// Index of the first difference, -1 when none.
int FirstDifference(const std::uint8_t* a, const std::uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return -1;
}

// The host's side: a folder standing in for the host's own (settings file,
// plug-in folder), a cache folder for the dump, the simulated chip on the
// bus, a main window and a message list; the library itself is loaded by
// Load().
class QuilletFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = Scratch.Path;
    SetProgramFileNameForTesting((Folder / "Zorfel").string());
    setenv("XDG_CACHE_HOME", (Folder / "cache").c_str(), 1);
    Bus.Attach(&Chip);
  }
  void TearDown() override {
    Lib.reset();
    SetProgramFileNameForTesting("");
    unsetenv("XDG_CACHE_HOME");
  }

  void Load(const TBuild& build) {
    Lib.reset();
    Lib = std::make_unique<PluginLibrary>(LibraryPath(build));
    ASSERT_TRUE(Lib->Loaded()) << Lib->LoadError();
    ASSERT_TRUE(Api.Bind(*Lib).empty());
    Api.Lend(&Adapter, &Main, &Log);
  }
  void Unload() { Lib.reset(); }

  std::string SettingsFile() const { return (Folder / "Zorfel.ini").string(); }
  int StoredCount(int missing = -12345) const {
    return TIniFile(SettingsFile()).ReadInteger("RTD2120IB_512", "COUNT", missing);
  }
  void StoreCount(int count) const {
    TIniFile(SettingsFile()).WriteInteger("RTD2120IB_512", "COUNT", count);
  }
  fs::path DumpFile() const { return Folder / "cache" / "Zorfel" / "1.bin"; }
  std::string PutBrn(const Bytes& bank0, const Bytes& bank1,
                     const std::string& name = "image.brn") {
    const fs::path path = Folder / name;
    WriteBytes(path, brntest::EncodeBanks(bank0.data(), bank1.data()));
    return path.string();
  }
  // Counts of erase commands and page writes in the bus log.
  static bool IsEraseCommand(const sim::Transaction& t) {
    return t.AddressByte == 0x94 && t.Data == Bytes{0x90, 0xC0};
  }
  static bool IsPageWrite(const sim::Transaction& t) {
    return t.AddressByte == 0x94 && t.Data.size() == 257;
  }

  QApplication& App = TestApp();  // before any window
  ScopedFakeClock FakeClock;
  sim::Rtd2120Model Chip{[] { return Clock().MonotonicMicros(); }};
  sim::I2cBus Bus;
  TSimBusAdapter Adapter{Bus};
  TCountingForm Main;
  TStringList Log;
  TScratchFolder Scratch{"quillet"};
  fs::path Folder;
  std::unique_ptr<PluginLibrary> Lib;
  TQuilletApi Api;
};

class QuilletBuildTest : public QuilletFixture, public ::testing::WithParamInterface<TBuild> {
 protected:
  void SetUp() override {
    QuilletFixture::SetUp();
    Load(GetParam());
  }
  // Burns and checks that the dump is the reference image and that the
  // chip's banks hold exactly its two programmed parts.
  TReference BurnAndCompare(const Bytes& bank0, const Bytes& bank1, const Bytes& boot = {},
                            int useCount = 100) {
    const TReference want = ReferenceImage(bank0, bank1, boot, useCount, GetParam());
    EXPECT_TRUE(Api.Write(PutBrn(bank0, bank1).c_str())) << Api.LastError();
    // The last progress post is still queued, as it is for the host.
    Application->ProcessMessages();
    const Bytes dump = ReadFile(DumpFile());
    EXPECT_EQ(dump.size(), 0x18000u);
    if (dump.size() == 0x18000u) {
      EXPECT_EQ(FirstDifference(dump.data(), want.Image.data(), 0x18000), -1) << "dump differs";
    }
    Bytes chip0(0x10000, 0xFF), chip1(0x10000, 0xFF);
    std::copy(want.Image.begin(), want.Image.begin() + want.Bank0Length, chip0.begin());
    std::copy(want.Image.begin() + 0x10000, want.Image.begin() + 0x10000 + want.Bank1Length,
              chip1.begin());
    EXPECT_EQ(FirstDifference(Chip.Bank(0).data(), chip0.data(), 0x10000), -1) << "bank 0";
    EXPECT_EQ(FirstDifference(Chip.Bank(1).data(), chip1.data(), 0x10000), -1) << "bank 1";
    return want;
  }
};

INSTANTIATE_TEST_SUITE_P(Builds, QuilletBuildTest, ::testing::Values(Build512, Build2120),
                         [](const auto& info) { return std::string("Build") + info.param.Label; });

// --- The library and its entry ---------------------------------------------

TEST(QuilletLibrary, ExportsExactlyTheEighteenNames) {
  const std::set<std::string> expected = {
      "SUMcuName",      "SetIICInterFace", "SetMainFrm",      "SupportReset", "SupportErase",
      "SupportExtFunc", "About",           "Setup",           "ExtFunc",      "Write",
      "Erase",          "Reset",           "GetLastIspError", "ExtFuncName",  "UserFireCount",
      "MaxFireCount",   "SetInfoList",     "SetIspFileExt"};
  for (const TBuild* build : {&Build512, &Build2120})
    EXPECT_EQ(PluginLibrary::ExportedSymbols(LibraryPath(*build)), expected) << build->Label;
}

TEST_P(QuilletBuildTest, TextsFitTheCallersBufferAndEveryOperationIsOffered) {
  ExpectTextExport(Api.SUMcuName, GetParam().McuName);
  ExpectTextExport(Api.ExtFuncName, "Enter isp");
  ExpectTextExport(Api.SetIspFileExt, "(*.brn ZYR fire file)|*.brn");
  ExpectTextExport(Api.GetLastIspError, "");
  EXPECT_TRUE(Api.SupportReset());
  EXPECT_TRUE(Api.SupportErase());
  EXPECT_TRUE(Api.SupportExtFunc());
}

TEST_F(QuilletFixture, EveryLoadReadsTheUseCountAndEveryUnloadWritesIt) {
  for (const TBuild* build : {&Build512, &Build2120}) {
    SCOPED_TRACE(build->Label);
    std::error_code ec;
    fs::remove(SettingsFile(), ec);

    // No key: 100, and 100 goes back at the unload.
    Load(*build);
    EXPECT_EQ(Api.UserFireCount(), 100);
    EXPECT_EQ(StoredCount(), -12345) << "written before the unload";
    Unload();
    EXPECT_FALSE(PluginLibrary::IsResident(LibraryPath(*build))) << "the library stayed mapped";
    EXPECT_EQ(StoredCount(), 100);

    // The next load reads the file afresh, and its unload writes again.
    StoreCount(77);
    Load(*build);
    EXPECT_EQ(Api.UserFireCount(), 77);
    StoreCount(5);
    Unload();
    EXPECT_EQ(StoredCount(), 77);
  }
}

TEST_F(QuilletFixture, ARefusedSettingsWriteDoesNotStopTheUnload) {
  // The host's folder is gone: the count cannot be written.
  SetProgramFileNameForTesting((Folder / "gone" / "Zorfel").string());
  Load(Build512);
  EXPECT_EQ(Api.UserFireCount(), 100);
  ::testing::internal::CaptureStderr();
  Unload();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Unable to write to"), std::string::npos) << said;
  EXPECT_FALSE(PluginLibrary::IsResident(LibraryPath(Build512)));
  // And the library loads again afterwards.
  Load(Build512);
  EXPECT_EQ(Api.UserFireCount(), 100);
  ::testing::internal::CaptureStderr();
  Unload();
  ::testing::internal::GetCapturedStderr();
}

// --- Windows ----------------------------------------------------------------

TEST_P(QuilletBuildTest, AboutNamesTheBuildCentredOnTheMainWindow) {
  // Narrower than the window: (370 - 377) / 2 = -3, toward zero.
  Main.SetBounds(100, 50, 370, 200);
  TSeenForm seen;
  WhenShown("AboutForm", [&](TForm* form) {
    seen = Look(form);
    PressEnter(form);
  });
  Api.About();

  EXPECT_TRUE(seen.Modal);
  EXPECT_EQ(seen.Caption, "About...");
  EXPECT_EQ(seen.Label1, GetParam().AboutText);
  EXPECT_FALSE(seen.Label2.empty());
  EXPECT_EQ(seen.Button, "Close");
  EXPECT_EQ(seen.Owner, &Main);
  EXPECT_EQ(seen.Width, 377);
  EXPECT_EQ(seen.Height, 121);
  EXPECT_EQ(seen.Left, 97);
  EXPECT_EQ(seen.Top, 89);
  // The title is what the eye meets first: bold and larger than the line
  // below it.
  EXPECT_TRUE(seen.Font1.bold());
  EXPECT_GT(seen.Font1.pixelSize(), seen.Font2.pixelSize());
  EXPECT_FALSE(AnyWindowNamed("AboutForm")) << "the About window outlived its call";
}

class QuilletSetupTest : public QuilletFixture {
 protected:
  void SetUp() override {
    QuilletFixture::SetUp();
    Load(Build512);
  }
  // Opens Setup, enters `text`, presses OK; what the window showed, and
  // whether it was still open after OK.
  TSeenForm Enter(const std::string& text, bool* stayedOpen = nullptr) {
    TSeenForm seen;
    WhenShown("SetupForm", [&](TForm* form) {
      seen = Look(form);
      form->findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(text));
      Click(form);
      if (stayedOpen != nullptr) *stayedOpen = form->isVisible();
      if (form->isVisible()) form->Close();
    });
    Api.Setup();
    return seen;
  }
};

TEST_F(QuilletSetupTest, OkStoresTheEntryBoundedByTheLargestCountAllowed) {
  // MaxFireCount never called: the bound is 0 and there is no lower one.
  struct {
    int MaxCount;  // -1: MaxFireCount not called before
    std::string Entry;
    int Stored;
  } cases[] = {{-1, "5", 0},      {-1, "0", 0},      {-1, "-5", -5},
               {500, "300", 300}, {500, "800", 500}, {500, "0x20", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    if (c.MaxCount >= 0) Api.MaxFireCount(c.MaxCount);
    const int before = Api.UserFireCount();
    const TSeenForm seen = Enter(c.Entry);
    EXPECT_EQ(seen.Edit, std::to_string(before));
    EXPECT_EQ(seen.Label2, "Max: " + std::to_string(c.MaxCount < 0 ? 0 : c.MaxCount));
    EXPECT_EQ(Api.UserFireCount(), c.Stored);
  }
  EXPECT_FALSE(AnyWindowNamed("SetupForm")) << "the Setup window outlived its call";
}

TEST_F(QuilletSetupTest, TheWindowIsCentredAndItsCountReachesTheFileAtUnload) {
  Main.SetBounds(100, 50, 370, 200);
  Api.MaxFireCount(500);
  const TSeenForm seen = Enter("42");
  EXPECT_TRUE(seen.Modal);
  EXPECT_EQ(seen.Caption, "RTD2120 Isp Board Setup");
  EXPECT_EQ(seen.Owner, &Main);
  EXPECT_EQ(seen.Width, 328);
  EXPECT_EQ(seen.Height, 140);
  EXPECT_EQ(seen.Left, 121);
  EXPECT_EQ(seen.Top, 80);
  EXPECT_EQ(seen.Label1, "Use times:");
  EXPECT_EQ(seen.Button, "OK");
  EXPECT_EQ(Api.UserFireCount(), 42);
  EXPECT_EQ(StoredCount(), -12345);
  Unload();
  EXPECT_EQ(StoredCount(), 42);
}

TEST_F(QuilletSetupTest, TextThatIsNoIntegerShowsTheConversionErrorAndKeepsTheWindowOpen) {
  Api.MaxFireCount(500);
  TErrorBoxes boxes;
  bool stayedOpen = false;
  Enter("abc", &stayedOpen);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(TErrorBoxes::Shown(), std::vector<std::string>{"'abc' is not a valid integer value"});
  EXPECT_EQ(Api.UserFireCount(), 100);
}

// --- Extension function -------------------------------------------------------

TEST_F(QuilletFixture, ExtFuncEntersProgrammingModeForElevenSeconds) {
  TIICBase bare;  // no board: every transfer fails
  for (const bool withChip : {true, false}) {
    SCOPED_TRACE(withChip ? "chip" : "bare adapter");
    Load(Build512);
    if (!withChip) Api.SetIICInterFace(&bare);
    Main.Received.clear();
    Bus.ClearLog();
    const std::int64_t start = FakeClock->MonotonicMicros();

    EXPECT_TRUE(Api.ExtFunc(nullptr));

    const std::int64_t took = FakeClock->MonotonicMicros() - start;
    EXPECT_GE(took, 11'000'000);
    EXPECT_LT(took, 11'010'000);
    const std::vector<int> posts = Main.Progress();
    ASSERT_FALSE(posts.empty());
    EXPECT_TRUE(std::is_sorted(posts.begin(), posts.end()));
    EXPECT_EQ(std::set<int>(posts.begin(), posts.end()),
              (std::set<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(!Bus.Log().empty(), withChip);
    if (withChip) {
      EXPECT_TRUE(Chip.InProgrammingMode());
    }
  }
}

TEST_F(QuilletFixture, ExtFuncEndsAtTheFirstReadingAfterMidnight) {
  Load(Build2120);
  FakeClock->SetNow(46000.0 + EncodeTime(23, 59, 55, 500));
  EXPECT_TRUE(Api.ExtFunc("ignored.brn"));
  EXPECT_GE(FakeClock->MonotonicMicros(), 4'500'000);
  EXPECT_LT(FakeClock->MonotonicMicros(), 4'510'000);
  const std::vector<int> posts = Main.Progress();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back(), 40);
}

// --- Erase and Reset --------------------------------------------------------

TEST_F(QuilletFixture, EraseAndResetReportWhatTheChipDid) {
  Load(Build512);
  std::fill(Chip.Bank(1).begin(), Chip.Bank(1).end(), 0x00);
  EXPECT_TRUE(Api.Erase());
  EXPECT_EQ(Chip.EraseCount(), 1);
  EXPECT_EQ(Chip.Bank(1)[0x1234], 0xFF);
  EXPECT_FALSE(Chip.InProgrammingMode());
  EXPECT_TRUE(Api.Reset());
  EXPECT_FALSE(Chip.InProgrammingMode());

  Chip.Faults.StuckErase = true;
  EXPECT_FALSE(Api.Erase());
  EXPECT_TRUE(Chip.InProgrammingMode()) << "a failed erase leaves the chip where it got to";
  Chip.Faults.NoAnswer = true;
  EXPECT_FALSE(Api.Erase());
  EXPECT_FALSE(Api.Reset());
  // Neither sets a failure text.
  EXPECT_EQ(Api.LastError(), "");
}

// --- Burn: image assembly ----------------------------------------------------

TEST_P(QuilletBuildTest, AFullBankZeroSplitsAcrossBothFlashBanks) {
  const Bytes bank0 = Data(0x10000, 3), empty(0x10000, 0xFF);
  const TReference r = BurnAndCompare(bank0, empty);
  EXPECT_EQ(r.Bank0Length, 0x10000);
  EXPECT_EQ(r.Bank1Length, 0xC00);
  const Bytes dump = ReadFile(DumpFile());
  ASSERT_EQ(dump.size(), 0x18000u);
  EXPECT_EQ((Bytes{dump[0x7F0], dump[0x7F1], dump[0x7F2]}), (Bytes{248, 8, 0}));
  EXPECT_TRUE(std::equal(bank0.begin() + 0xF800, bank0.end(), Chip.Bank(1).begin() + 0x400));
  EXPECT_FALSE(Chip.InProgrammingMode()) << "a good burn leaves programming mode";
}

TEST_P(QuilletBuildTest, SmallImagesProgramTheHeaderPagesOfBothBanks) {
  const Bytes empty(0x10000, 0xFF);
  // 0x100 bytes: bank 0 gets 0x900 bytes, bank 1 the use count page.
  const TReference r = BurnAndCompare(Bank(Data(0x100, 1)), empty);
  EXPECT_EQ(r.Bank0Length, 0x900);
  EXPECT_EQ(r.Bank1Length, 0x400);
  const Bytes dump = ReadFile(DumpFile());
  ASSERT_EQ(dump.size(), 0x18000u);
  EXPECT_EQ((Bytes{dump[0x7F0], dump[0x7F1], dump[0x7F2]}), (Bytes{1, 0, 0}));
  // Progress runs to 100 once per bank: 9 pages, then 4.
  EXPECT_EQ(Main.Progress(),
            (std::vector<int>{0, 11, 22, 33, 44, 55, 66, 77, 88, 100, 0, 25, 50, 75, 100}));
  EXPECT_TRUE(Log.Count() == 0) << "the plug-in writes nothing into the host's log";

  // Nothing at all: both parts empty, so the "512" CRC-16 is its start value.
  Main.Received.clear();
  BurnAndCompare(empty, empty);
  const Bytes blank = ReadFile(DumpFile());
  ASSERT_EQ(blank.size(), 0x18000u);
  const Bytes checkBytes{blank[0x7F3], blank[0x7F4], blank[0x7F5]};
  EXPECT_EQ(checkBytes, GetParam().Crc16 ? (Bytes{0xFF, 0xFF, 0xFF}) : (Bytes{0, 0, 0}));
}

TEST_P(QuilletBuildTest, TrailingBlankBytesAreTrimmedButInnerOnesStay) {
  Bytes data = Data(0x151, 9);
  data[0x80] = 0xFF;     // inside the data: stays
  data.push_back(0xFF);  // after the last meaningful byte: trimmed
  const Bytes bank1data = Data(0x300, 4);
  const TReference r = BurnAndCompare(Bank(data), Bank(bank1data));
  EXPECT_EQ(r.Bank0Length, 0x800 + 0x151);
  EXPECT_EQ(r.Bank1Length, 0xC00 + 0x300);
  EXPECT_EQ(Chip.Bank(0)[0x880], 0xFF);
  EXPECT_EQ(Chip.Bank(0)[0x950], 0x5A);
}

TEST_P(QuilletBuildTest, BankOneDataMayFillFlashBankOneToItsLimit) {
  const Bytes bank0 = Bank(Data(0xF900, 2));  // with a part 2 of 0x100 bytes
  const TReference r = BurnAndCompare(bank0, Bank(Data(0x7400, 6)));
  EXPECT_EQ(r.Bank1Length, 0x8000);
  const Bytes dump = ReadFile(DumpFile());
  ASSERT_EQ(dump.size(), 0x18000u);
  EXPECT_EQ((Bytes{dump[0x7F0], dump[0x7F1], dump[0x7F2]}), (Bytes{248, 1, 116}));

  // One byte more is refused before the chip or the dump is touched.
  std::error_code ec;
  fs::remove(DumpFile(), ec);
  Bus.ClearLog();
  EXPECT_FALSE(Api.Write(PutBrn(bank0, Bank(Data(0x7401, 6))).c_str()));
  EXPECT_EQ(Api.LastError(), "BRN file format error!");
  EXPECT_TRUE(Bus.Log().empty());
  EXPECT_FALSE(fs::exists(DumpFile()));
}

TEST_P(QuilletBuildTest, TheUseCountGoesToBankOneHighByteFirst) {
  const Bytes empty(0x10000, 0xFF);
  for (const int count : {300, 70000}) {
    SCOPED_TRACE(count);
    Unload();
    StoreCount(count);
    Load(GetParam());
    BurnAndCompare(Bank(Data(0x200, 5)), empty, {}, count);
    EXPECT_EQ((Bytes{Chip.Bank(1)[0], Chip.Bank(1)[1]}),
              count == 300 ? (Bytes{0x01, 0x2C}) : (Bytes{0x11, 0x70}));
  }
}

TEST_P(QuilletBuildTest, TheBootLoaderComesFromThePluginFolderWhateverItsLetterCase) {
  const TBuild& build = GetParam();
  const Bytes bank0 = Bank(Data(0x100, 8)), empty(0x10000, 0xFF);

  // None: the boot-loader area stays blank and the burn goes on.
  BurnAndCompare(bank0, empty);
  EXPECT_TRUE(std::all_of(Chip.Bank(0).begin(), Chip.Bank(0).begin() + 0x7F0,
                          [](std::uint8_t b) { return b == 0xFF; }));

  struct {
    std::string Folder, File;
    int Size;
  } cases[] = {{"mcu", build.BootLoader, 1000}, {"MCU", LowerCase(build.BootLoader), 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder + "/" + c.File);
    std::error_code ec;
    fs::remove_all(Folder / "mcu", ec);
    fs::remove_all(Folder / "MCU", ec);
    fs::create_directory(Folder / c.Folder);
    const Bytes boot = Data(c.Size, 40);
    WriteBytes(Folder / c.Folder / c.File, boot);

    BurnAndCompare(bank0, empty, boot);

    const std::uint8_t* chip = Chip.Bank(0).data();
    const int own = std::min(c.Size, 0x7F0);
    EXPECT_TRUE(std::equal(boot.begin(), boot.begin() + own, chip));
    if (c.Size > 0x800) {
      // Past the parameter block the file's own bytes stay in the bank.
      EXPECT_TRUE(std::equal(boot.begin() + 0x7F7, boot.begin() + 0x800, chip + 0x7F7));
      if (build.Crc16) {
        EXPECT_EQ(chip[0x7F5], boot[0x7F5]);
      }
    }
  }
}

// --- Burn: the run and its failures ------------------------------------------

TEST_P(QuilletBuildTest, TheChipIsErasedOnlyByTheBankZeroCall) {
  BurnAndCompare(Bank(Data(0x1000, 3)), Bank(Data(0x200, 7)));
  EXPECT_EQ(Chip.EraseCount(), 2) << "two rounds of entry and erase";
  const auto& log = Bus.Log();
  const auto firstPage = std::find_if(log.begin(), log.end(), IsPageWrite);
  ASSERT_NE(firstPage, log.end());
  EXPECT_EQ(std::count_if(log.begin(), firstPage, IsEraseCommand), 2);
  EXPECT_EQ(std::count_if(firstPage, log.end(), IsEraseCommand), 0);
}

TEST_P(QuilletBuildTest, EachFailureIsNamedByTheStepThatFailed) {
  const Bytes empty(0x10000, 0xFF);
  const std::string image = PutBrn(Bank(Data(0x1000, 3)), Bank(Data(0x200, 7)));
  // Only page 7 (the parameter block) holds anything but 0xFF.
  const std::string blank = PutBrn(empty, empty, "blank.brn");
  const std::string notBrn = (Folder / "not.brn").string();
  WriteBytes(notBrn, Bytes(600, 0x41));

  struct {
    const char* Name;
    std::function<void(sim::Rtd2120Model&)> Fault;
    std::string File;
    std::string Text;
    bool Dumped;
    bool Bank0Programmed;  // bank 0 holds the image's bank-0 part
  } cases[] = {
      {"not a container", [](auto&) {}, notBrn, "BRN file format error!", false, false},
      {"missing file", [](auto&) {}, (Folder / "none.brn").string(), "BRN file format error!",
       false, false},
      // Nobody writes into the pipe: opening it would hold the burn for good.
      {"named pipe", [](auto&) {}, Scratch.Pipe("pipe.brn"), "BRN file format error!", false,
       false},
      {"no answer", [](auto& c) { c.Faults.NoAnswer = true; }, image, "Enter isp error!", true,
       false},
      {"wrong status", [](auto& c) { c.Faults.EntryStatus = 0x41; }, image, "Enter isp error!",
       true, false},
      {"erase stuck", [](auto& c) { c.Faults.StuckErase = true; }, image, "Erase fail!", true,
       false},
      {"address stuck", [](auto& c) { c.Faults.StuckAddress = true; }, image, "Read Crc fail!",
       true, false},
      {"crc stuck", [](auto& c) { c.Faults.StuckCrc = true; }, image, "Read Crc fail!", true,
       false},
      {"bank 0 page corrupt", [](auto& c) { c.Faults.CorruptBank = 0, c.Faults.CorruptPage = 9; },
       image, "Crc Error!", true, false},
      {"bank 1 page corrupt", [](auto& c) { c.Faults.CorruptBank = 1, c.Faults.CorruptPage = 12; },
       image, "Crc Error!", true, true},
      // The pages after the stuck one never went out: the check itself
      // fails first, and that is what is named.
      {"page stuck before the rest", [](auto& c) { c.Faults.StuckPage = true; }, image,
       "Crc Error!", true, false},
      {"page stuck", [](auto& c) { c.Faults.StuckPage = true; }, blank, "Write fail!", true, false},
  };
  Bus.Detach(&Chip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A chip of its own: a stuck busy bit stays stuck.
    sim::Rtd2120Model chip{[] { return Clock().MonotonicMicros(); }};
    c.Fault(chip);
    Bus.Attach(&chip);
    std::error_code ec;
    fs::remove(DumpFile(), ec);
    Bus.ClearLog();

    EXPECT_FALSE(Api.Write(c.File.c_str()));
    Bus.Detach(&chip);
    EXPECT_EQ(Api.LastError(), c.Text);
    EXPECT_EQ(fs::exists(DumpFile()), c.Dumped);
    if (!c.Dumped) {
      EXPECT_TRUE(Bus.Log().empty()) << "the chip was touched";
    }
    if (c.Bank0Programmed) {
      const Bytes dump = ReadFile(DumpFile());
      ASSERT_EQ(dump.size(), 0x18000u);
      EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x1800, chip.Bank(0).begin()));
    }
    // A failure never leaves programming mode by itself.
    if (c.Dumped && !chip.Faults.NoAnswer) {
      EXPECT_TRUE(chip.InProgrammingMode());
    }
    // Once the fault is gone, the next run enters programming mode afresh
    // from wherever the chip was left, and burns.
    if (c.Dumped) {
      chip.Faults = {};
      Bus.Attach(&chip);
      EXPECT_TRUE(Api.Write(image.c_str()));
      Bus.Detach(&chip);
      EXPECT_FALSE(chip.InProgrammingMode());
      const Bytes dump = ReadFile(DumpFile());
      ASSERT_EQ(dump.size(), 0x18000u);
      EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + 0x1800, chip.Bank(0).begin()));
      EXPECT_TRUE(std::equal(dump.begin() + 0x10000, dump.begin() + 0x10E00, chip.Bank(1).begin()));
    }
  }
  Bus.Attach(&Chip);

  // A later success leaves the last failure's text in place; so does Erase,
  // which reports only through its result.
  EXPECT_TRUE(Api.Write(image.c_str()));
  EXPECT_EQ(Api.LastError(), "Write fail!");
  EXPECT_TRUE(Api.Erase());
  EXPECT_EQ(Api.LastError(), "Write fail!");
}

// A run's steps on the bus in their order, each transaction named by what it
// asks of the chip. Status polls and start addresses are left out, and
// consecutive pages are one "pages".
std::vector<std::string> Steps(const std::vector<sim::Transaction>& log) {
  std::vector<std::string> steps;
  for (const sim::Transaction& t : log) {
    const Bytes& d = t.Data;
    std::string step;
    if (t.AddressByte == 0x94 && d.size() == 2) {
      switch ((d[0] << 8) | d[1]) {
        case 0x9040:
          step = "bank 0";
          break;
        case 0x9060:
          step = "bank 1";
          break;
        case 0x90C0:
          step = "erase";
          break;
        case 0x9000:
          step = "leave";
          break;
        case 0x3600:
          step = "entry";
          break;
        case 0xA280:
          step = "crc";
          break;
        default:
          step = "? " + sim::Hex(d);
      }
    } else if (t.AddressByte == 0x94 && d.size() == 257) {
      step = "page";
    } else if (t.AddressByte == 0x94 && d == Bytes{0xA3}) {
      step = "result";
    } else if (t.AddressByte == 0x96 && d.size() == 3 && d[0] == 0xA0) {
      step = "end";
    } else {
      continue;
    }
    if (step == "page" && !steps.empty() && (steps.back() == "page" || steps.back() == "pages"))
      steps.back() = "pages";
    else
      steps.push_back(step);
  }
  return steps;
}

TEST_F(QuilletFixture, OperationsTakeTheirStepsInOrder) {
  using S = std::vector<std::string>;
  Load(Build512);
  Bus.ClearLog();
  EXPECT_TRUE(Api.Reset());
  EXPECT_EQ(Steps(Bus.Log()), (S{"bank 0", "entry", "leave"}));

  Bus.ClearLog();
  EXPECT_TRUE(Api.Erase());
  EXPECT_EQ(Steps(Bus.Log()), (S{"bank 0", "entry", "erase", "leave"}));

  Bus.ClearLog();
  EXPECT_TRUE(Api.Write(PutBrn(Bank(Data(0x1000, 3)), Bank(Data(0x200, 7))).c_str()));
  EXPECT_EQ(Steps(Bus.Log()),
            (S{"bank 0", "entry", "erase",  "leave",                   // first entry and erase
               "bank 0", "entry", "erase",                             // second, kept
               "bank 0", "pages", "bank 0", "end",   "crc", "result",  // bank 0 and its check
               "bank 1", "pages", "bank 1", "end",   "crc", "result",  // bank 1 and its check
               "leave"}));
}

// With a chip that is never busy every wait ends at its first poll, so the
// clock shows exactly the pauses that the steps themselves take.
TEST_F(QuilletFixture, OperationsPauseExactlyAsTheirStepsSay) {
  Load(Build512);
  Chip.Timing = {0, 0, 0, 0};
  FakeClock->ResetSlept();
  EXPECT_TRUE(Api.Reset());
  EXPECT_EQ(FakeClock->SleptMs(), 1u) << "one entry";

  FakeClock->ResetSlept();
  EXPECT_TRUE(Api.Erase());
  EXPECT_EQ(FakeClock->SleptMs(), 1u + 50 + 50 + 100) << "entry, 50, erase, 100";

  Bus.ClearLog();
  FakeClock->ResetSlept();
  EXPECT_TRUE(Api.Write(PutBrn(Bank(Data(0x1000, 3)), Bank(Data(0x200, 7))).c_str()));
  const auto pages =
      static_cast<std::uint64_t>(std::count_if(Bus.Log().begin(), Bus.Log().end(), IsPageWrite));
  // The run's own pauses: 50 + 100 + 100 + 50 + 100 around the two entries
  // and erases, 20 + 50 in each bank's check. The engine's: 1 ms per entry,
  // 50 ms per erase, 1 ms per page sent, 10 + 10 ms per device CRC.
  const std::uint64_t run = 400 + 2 * 70;
  const std::uint64_t engine = 2 * 1 + 2 * 50 + pages + 2 * 20;
  EXPECT_EQ(FakeClock->SleptMs(), run + engine);
}

// A board whose verdicts cannot be trusted: it reports sent transfers as
// failed, or claims transfers that it dropped.
class TLyingAdapter : public TSimBusAdapter {
 public:
  using TSimBusAdapter::TSimBusAdapter;
  bool IICWrite(std::uint8_t address, std::int32_t length, const std::uint8_t* data) override {
    if (Drops && Drops(address, Bytes(data, data + length))) return true;
    const bool done = TSimBusAdapter::IICWrite(address, length, data);
    return FailsWrite && FailsWrite(address, Bytes(data, data + length)) ? false : done;
  }
  bool IICRead(std::uint8_t address, std::int32_t length, std::uint8_t* data) override {
    if (DropReads) return true;
    return TSimBusAdapter::IICRead(address, length, data);
  }
  // Writes that never reach the bus although reported sent.
  std::function<bool(std::uint8_t, const Bytes&)> Drops;
  // Writes that reach the bus although reported failed.
  std::function<bool(std::uint8_t, const Bytes&)> FailsWrite;
  // Reads that receive nothing although reported done.
  bool DropReads = false;
};

TEST_F(QuilletFixture, OnlyWhatTheChipReportsDecidesTheBurn) {
  Load(Build512);
  TLyingAdapter liar(Bus);
  Api.SetIICInterFace(&liar);
  const Bytes bank0 = Bank(Data(0x1000, 3)), bank1 = Bank(Data(0x200, 7));
  const std::string image = PutBrn(bank0, bank1);
  const TReference want = ReferenceImage(bank0, bank1, {}, 100, Build512);
  auto dropping = [](Bytes what) {
    return
        [what](std::uint8_t address, const Bytes& data) { return address == 0x94 && data == what; };
  };
  struct {
    const char* Name;
    std::function<void(TLyingAdapter&)> Lie;
    std::string Text;  // empty: the burn succeeds
  } cases[] = {
      // The steps go by what the chip reports; the device CRC check alone
      // also heeds the board, since the byte a failed read leaves is a CRC
      // like any other.
      {"entry, erase and page data reported failed, yet all delivered",
       [](auto& a) {
         a.FailsWrite = [](std::uint8_t, const Bytes& d) {
           return d.size() == 257 || d[0] == 0x36 || d == Bytes{0x90, 0xC0};
         };
       },
       ""},
      {"every transfer reported failed, yet all delivered",
       [](auto& a) { a.FailWrites = a.FailReads = true; }, "Read Crc fail!"},
      {"nothing delivered, everything reported done",
       [](auto& a) {
         a.Drops = [](std::uint8_t, const Bytes&) { return true; };
         a.DropReads = true;
       },
       "Enter isp error!"},
      {"erase command lost",
       [&](auto& a) {
         a.Drops = dropping({0x90, 0xC0});
       },
       "Crc Error!"},
      {"page data lost",
       [](auto& a) { a.Drops = [](std::uint8_t, const Bytes& d) { return d.size() == 257; }; },
       "Crc Error!"},
      {"bank 1 selection lost",
       [&](auto& a) {
         a.Drops = dropping({0x90, 0x60});
       },
       "Crc Error!"},
      {"CRC start lost",
       [&](auto& a) {
         a.Drops = dropping({0xA2, 0x80});
       },
       "Crc Error!"},
  };
  Bus.Detach(&Chip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A chip of its own that still holds an older image.
    sim::Rtd2120Model chip{[] { return Clock().MonotonicMicros(); }};
    chip.Bank(0) = Data(0x10000, 99);
    chip.Bank(1) = Data(0x10000, 98);
    Bus.Attach(&chip);
    liar.FailWrites = liar.FailReads = liar.DropReads = false;
    liar.Drops = nullptr;
    liar.FailsWrite = nullptr;
    c.Lie(liar);

    const bool burnt = Api.Write(image.c_str());
    Bus.Detach(&chip);
    if (c.Text.empty()) {
      EXPECT_TRUE(burnt) << Api.LastError();
      EXPECT_TRUE(std::equal(want.Image.begin(), want.Image.begin() + want.Bank0Length,
                             chip.Bank(0).begin()));
      EXPECT_TRUE(std::equal(want.Image.begin() + 0x10000,
                             want.Image.begin() + 0x10000 + want.Bank1Length,
                             chip.Bank(1).begin()));
    } else {
      EXPECT_FALSE(burnt);
      EXPECT_EQ(Api.LastError(), c.Text);
    }
  }
  Bus.Attach(&Chip);
}

TEST_P(QuilletBuildTest, AnEmptyFileNameIsNoContainer) {
  EXPECT_FALSE(Api.Write(nullptr));
  EXPECT_EQ(Api.LastError(), "BRN file format error!");
  EXPECT_TRUE(Bus.Log().empty());
}

// --- The dump -----------------------------------------------------------------

TEST_F(QuilletFixture, TheDumpReplacesTheFileAndNeverWritesThroughALink) {
  Load(Build512);
  const Bytes empty(0x10000, 0xFF);
  const std::string image = (Folder / "image.brn").string();
  WriteBytes(image, brntest::EncodeBanks(Bank(Data(0x100, 1)).data(), empty.data()));

  // A symlink where the dump goes: the link is replaced, its target kept.
  const fs::path victim = Folder / "victim";
  WriteBytes(victim, Bytes{1, 2, 3});
  fs::create_directories(DumpFile().parent_path());
  fs::create_symlink(victim, DumpFile());
  EXPECT_TRUE(Api.Write(image.c_str()));
  EXPECT_EQ(ReadFile(victim), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::is_symlink(DumpFile()));
  EXPECT_EQ(fs::file_size(DumpFile()), 0x18000u);
  // Nothing else is left behind in the folder.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(DumpFile().parent_path()), fs::directory_iterator()), 1);

  // A cache folder made afresh is the user's own.
  fs::remove_all(Folder / "cache");
  EXPECT_TRUE(Api.Write(image.c_str()));
  struct stat st;
  ASSERT_EQ(stat(DumpFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A cache folder that cannot be made: no dump, and the burn goes on.
  WriteBytes(Folder / "file", Bytes{0});
  setenv("XDG_CACHE_HOME", (Folder / "file").c_str(), 1);
  EXPECT_TRUE(Api.Write(image.c_str()));
  EXPECT_EQ(Api.LastError(), "");
}

}  // namespace
