// The plug-in manager against real libraries: test plug-ins that log every
// call, a library that is no plug-in, a file that is no library, and the
// two real plug-ins of the build.
#include "Dllmanagerunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "FakePluginLog.h"
#include "Iicunitmanager.h"
#include "Inifiles.h"
#include "PluginLibrary.h"
#include "ProgramFolder.h"
#include "QtApp.h"

namespace fs = std::filesystem;

namespace {

class DllManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FakePluginEvents().clear();
  }

  // Puts the test plug-in `built` (a file of the fake plug-in folder, or of
  // bin/mcu for the real ones) into the program's mcu folder as `name`.
  std::string Install(const std::string& built, const std::string& name,
                      const std::string& folder = "mcu") {
    const fs::path from =
        fs::path(built).is_absolute() ? fs::path(built) : fs::path(FAKE_PLUGIN_DIR) / built;
    const fs::path to = fs::path(Program.Path) / folder / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  std::vector<std::string> Events() const { return FakePluginEvents(); }
  static std::vector<std::string> Names(const TDllManager& m) {
    std::vector<std::string> names;
    for (int i = 0; i < m.Names->Count(); ++i) names.push_back(m.Names->Get(i));
    return names;
  }

  TProgramFolder Program{"zorfel-dll"};
};

TEST_F(DllManagerTest, NoPluginFolderLeavesEverythingEmptyAndEveryCallItsDefault) {
  TDllManager m;
  EXPECT_EQ(m.CurrentIndex, -1);
  EXPECT_EQ(m.Names->Count(), 0);
  EXPECT_EQ(m.Library, nullptr);
  EXPECT_FALSE(m.Select(0));
  EXPECT_EQ(m.GetFileFilter(), "(*.hex;*.bin;*.h00)|*.hex;*.bin;*.h00");
  EXPECT_EQ(m.GetExtFuncName(), "");
  EXPECT_EQ(m.GetMcuName(), "NONE");
  EXPECT_FALSE(m.Write("/any/file.hex"));
  EXPECT_FALSE(m.ExtFunc(""));
  EXPECT_FALSE(m.Erase());
  EXPECT_FALSE(m.Reset());
  EXPECT_FALSE(m.SupportErase() || m.SupportReset() || m.SupportExtFunc());
  m.About();
  m.Setup();
}

// Every library is loaded once and freed when the next is tried; names come
// in name order without regard to case, whatever order the folder holds.
TEST_F(DllManagerTest, ScanListsPluginsInCaseBlindNameOrderAndKeepsTheLastLoaded) {
  Install("fake_c.so", "c.so");
  Install("fake_a.so", "A.so");
  Install("fake_b.so", "b.SO");
  const std::string last = Program.Path + "/mcu/c.so";
  auto m = std::make_unique<TDllManager>();
  EXPECT_EQ(Names(*m), (std::vector<std::string>{"MCU-A", "MCU-B", "MCU-C"}));
  EXPECT_EQ(m->Paths->Get(0), Program.Path + "/mcu/A.so");
  EXPECT_EQ(m->CurrentIndex, 2);
  EXPECT_TRUE(m->Loaded);
  EXPECT_TRUE(PluginLibrary::IsResident(last));
  // The adapter and the window are lent right after the load; the name is
  // asked for afterwards.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "a:attach", "a:SetIICInterFace null", "a:SetMainFrm null", "a:SUMcuName",
                          "a:detach", "b:attach", "b:SetIICInterFace null", "b:SetMainFrm null",
                          "b:SUMcuName", "b:detach", "c:attach", "c:SetIICInterFace null",
                          "c:SetMainFrm null", "c:SUMcuName"}));
  FakePluginEvents().clear();
  m.reset();
  EXPECT_EQ(Events(), (std::vector<std::string>{"c:detach"})) << "no export before the unload";
  EXPECT_FALSE(PluginLibrary::IsResident(last));
}

TEST_F(DllManagerTest, LibrariesThatAreNoPluginsAreLeftOut) {
  Install("fake_a.so", "a.so");
  Program.Put("mcu/b-not-a-library.so", "just text\n");
  Install("libfake_borrower.so", "c-borrower.so");
  Install("fake_a.so", "d-same-name.so");
  Install("fake_noname.so", "z-noname.so");
  TDllManager m;
  // Two libraries that report one name are two entries.
  EXPECT_EQ(Names(m), (std::vector<std::string>{"MCU-A", "MCU-A"}));
  EXPECT_EQ(m.CurrentIndex, 1);
  // The library without SUMcuName was tried last: it stays loaded, unbound.
  EXPECT_NE(m.Library, nullptr);
  EXPECT_FALSE(m.Loaded);
  EXPECT_TRUE(PluginLibrary::IsResident(Program.Path + "/mcu/z-noname.so"));
  EXPECT_EQ(m.GetMcuName(), "NONE");
  FakePluginEvents().clear();
  m.About();
  EXPECT_FALSE(m.Write("x"));
  EXPECT_TRUE(Events().empty()) << "no export of a library that is no plug-in is called";
  // Selecting the current entry never loads anything, even while unbound.
  EXPECT_FALSE(m.Select(1));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(m.GetMcuName(), "NONE");
  EXPECT_TRUE(m.Select(0));
  EXPECT_EQ(m.CurrentIndex, 0);
  EXPECT_EQ(m.GetMcuName(), "MCU-A");
}

// A library that crashes while it loads ends the program; with the debug
// traces on, the trace names it before it dies. The scan runs in a child
// that starts afresh, so the rules from its environment are the ones read.
TEST_F(DllManagerTest, ALibraryThatCrashesWhileLoadingIsNamedBeforeItDies) {
  Install("fake_a.so", "a.so");
  Install("fake_aborting.so", "crash.so");
  const char* old = std::getenv("QT_LOGGING_RULES");
  const bool had = old != nullptr;
  const std::string saved = had ? old : "";
  setenv("QT_LOGGING_RULES", "zorfel.*.debug=true", 1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TDllManager(), testing::KilledBySignal(SIGABRT),
              "zorfel\\.plugin: loading [^\n]*/mcu/crash\\.so\n");
  GTEST_FLAG_SET(death_test_style, style);
  if (had)
    setenv("QT_LOGGING_RULES", saved.c_str(), 1);
  else
    unsetenv("QT_LOGGING_RULES");
}

TEST_F(DllManagerTest, SelectOutsideTheListChangesNothingButLoaded) {
  Install("fake_a.so", "a.so");
  Install("fake_b.so", "b.so");
  TDllManager m;
  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    FakePluginEvents().clear();
    EXPECT_FALSE(m.Select(index));
    EXPECT_FALSE(m.Loaded);
    EXPECT_EQ(m.CurrentIndex, 1);
    EXPECT_EQ(m.GetMcuName(), "MCU-B") << "b stays loaded and bound";
    // The current entry is not loaded again; its result is Loaded.
    EXPECT_FALSE(m.Select(1));
    EXPECT_EQ(Events(), (std::vector<std::string>{"b:SUMcuName"}));
  }
}

TEST_F(DllManagerTest, AVanishedLibraryFallsBackToTheOneLoadedBefore) {
  Install("fake_a.so", "a.so");
  Install("fake_b.so", "b.so");
  const std::string c = Install("fake_c.so", "c.so");
  TDllManager m;
  ASSERT_TRUE(m.Select(0));
  fs::remove(c);
  FakePluginEvents().clear();
  EXPECT_TRUE(m.Select(2));
  EXPECT_EQ(m.CurrentIndex, 0);
  EXPECT_TRUE(m.Loaded);
  EXPECT_EQ(Events(), (std::vector<std::string>{"a:detach", "a:attach", "a:SetIICInterFace null",
                                                "a:SetMainFrm null"}));
}

TEST_F(DllManagerTest, CallsPassTheirArgumentsAndTakeTheResults) {
  Install("fake_a.so", "a.so");
  TDllManager m;
  TStringList log;
  FakePluginEvents().clear();
  EXPECT_TRUE(m.Write(""));
  EXPECT_TRUE(m.Write("/tmp/a b.hex"));
  EXPECT_TRUE(m.ExtFunc(""));
  m.SetInfoList(&log);
  EXPECT_EQ(Events()[0], "a:Write null") << "an empty name goes as a null pointer";
  EXPECT_EQ(Events()[1], "a:Write /tmp/a b.hex");
  EXPECT_EQ(Events()[2], "a:ExtFunc null");
  EXPECT_EQ(Events()[3].rfind("a:SetInfoList 0x", 0), 0u);
  EXPECT_FALSE(m.SupportErase());
  EXPECT_TRUE(m.SupportReset());
  EXPECT_TRUE(m.SupportExtFunc());
  EXPECT_TRUE(m.Erase());
  FakePluginResult() = false;
  EXPECT_FALSE(m.Reset()) << "the plug-in's byte comes back unchanged";
  FakePluginResult() = true;
  EXPECT_EQ(m.GetFileFilter(), "Fake a|*.fk");
  EXPECT_EQ(m.GetExtFuncName(), "Ext a");
}

// A plug-in that fills the whole buffer without a NUL: 255 characters are
// taken and nothing past the buffer is read.
TEST_F(DllManagerTest, TextsWithoutTheirNulAreCutTo255Characters) {
  Install("fake_long.so", "long.so");
  TDllManager m;
  ASSERT_EQ(m.Names->Count(), 1);
  EXPECT_EQ(m.Names->Get(0), std::string(255, 'L'));
  EXPECT_EQ(m.GetFileFilter(), std::string(255, 'L'));
  EXPECT_EQ(m.GetExtFuncName(), std::string(255, 'L'));
}

// The build's two plug-ins: each load and unload runs the library's attach
// and detach, and the RTD2120 plug-in reads and writes its use count in the
// host's settings file every time.
TEST_F(DllManagerTest, RealPluginsLoadAndUnloadWithTheirUseCount) {
  const std::string bin = PluginLibrary::BinDir() + "/mcu/";
  Install(bin + "Quillet_2120.so", "Quillet_2120.so", "MCU");
  Install(bin + "Mondrake.so", "Mondrake.so", "MCU");
  const std::string ini = Program.Path + "/Zorfel.ini";
  auto setCount = [&](int value) { TIniFile(ini).WriteInteger("RTD2120IB_512", "COUNT", value); };
  auto count = [&] { return TIniFile(ini).ReadInteger("RTD2120IB_512", "COUNT", -1); };
  setCount(7);
  auto m = std::make_unique<TDllManager>();
  ASSERT_EQ(m->Names->Count(), 2);
  EXPECT_EQ(m->Names->Get(0), "MTV512");
  EXPECT_EQ(m->CurrentIndex, 1);
  EXPECT_EQ(count(), 7) << "the scan tried the RTD2120 plug-in last: still loaded";
  setCount(9);
  ASSERT_TRUE(m->Select(0));
  EXPECT_EQ(count(), 7) << "its unload wrote the count it read at load";
  EXPECT_EQ(m->GetFileFilter().find("*.hex") != std::string::npos, true);
  setCount(11);
  ASSERT_TRUE(m->Select(1));
  setCount(13);
  m.reset();
  EXPECT_EQ(count(), 11) << "read at the second load, written at the last unload";
  EXPECT_FALSE(PluginLibrary::IsResident(Program.Path + "/MCU/Quillet_2120.so"));
}

}  // namespace
