// The main window offscreen, on the simulated boards with the build's
// plug-ins: what the settings file makes of it at start, what the close
// writes back, the current file, its checksum and the recent files.
#include "Mainfrm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Dllmanagerunit.h"
#include "FakePluginLog.h"
#include "Iicunitmanager.h"
#include "MainWindow.h"
#include "Modal.h"
#include "Paralleliic.h"
#include "Sysutils.h"

using hosttest::MainWindowTest;

namespace {

std::vector<std::string> Items(QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

// What the settings file makes of the window at start: the board, the
// plug-in, the lock and the recent files.
struct LoadCase {
  const char* Name;
  std::string Ini;
  bool CyUsb;
  int Board;           // selected entry of the board list
  TIICBoardKind Kind;  // kind of the current adapter
  int Mcu;             // selected entry of the MCU list
  bool LockTicked;
  bool LockEnabled;
  bool ChoiceEnabled;  // the two lists and their labels
};

class LoadSettingsTest : public MainWindowTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettingsTest, AppliesTheFileInOrder) {
  const LoadCase& c = GetParam();
  InstallPlugins();
  if (c.CyUsb) InstallCyUsbDriver();
  if (!c.Ini.empty()) WriteSettings(c.Ini);
  TMainForm& form = Open();
  EXPECT_EQ(form.ComboBox2->currentIndex(), c.Board);
  ASSERT_NE(IICAdapter, nullptr);
  EXPECT_EQ(IICAdapter->BoardKind, c.Kind);
  EXPECT_EQ(DeviceManager->SetupPanel != nullptr, c.Kind != bkNone) << "a frame for every board";
  EXPECT_EQ(form.ComboBox1->currentIndex(), c.Mcu);
  EXPECT_EQ(DllManager->CurrentIndex, c.Mcu);
  EXPECT_EQ(form.CheckBox1->isChecked(), c.LockTicked);
  EXPECT_EQ(form.CheckBox1->isEnabled(), c.LockEnabled);
  for (QWidget* w : {static_cast<QWidget*>(form.ComboBox1), static_cast<QWidget*>(form.ComboBox2),
                     static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Label2)})
    EXPECT_EQ(w->isEnabled(), c.ChoiceEnabled) << w->objectName().toStdString();
  EXPECT_TRUE(form.Button1->isEnabled()) << "the lock leaves the plug-in's buttons alone";
  EXPECT_TRUE(TErrorBoxes::Shown().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LoadSettingsTest,
    ::testing::Values(
        LoadCase{"NoFile", "", false, 0, bkParallel, 0, false, true, true},
        LoadCase{"BoardBeyondTheList", "[APP]\nISPBOARD=7\n", false, 1, bkFtdi, 0, false, true,
                 true},
        LoadCase{"BoardBeyondTheListWithCyUsb", "[APP]\nISPBOARD=7\n", true, 2, bkFtdi, 0, false,
                 true, true},
        LoadCase{"CyUsbBoard", "[APP]\nISPBOARD=1\n", true, 1, bkCyUsb, 0, false, true, true},
        LoadCase{"BoardMinusOneIsTheFirst", "[APP]\nISPBOARD=-1\n", false, 0, bkParallel, 0, false,
                 true, true},
        LoadCase{"BoardMinusThreeIsNone", "[APP]\nISPBOARD=-3\n", false, -1, bkNone, 0, false, true,
                 true},
        // The scan left the last plug-in loaded; nothing is selected over it.
        LoadCase{"NoPluginSavedWhilePluginsAreThere", "[APP]\nLAST_ISP=-1\n", false, 0, bkParallel,
                 1, false, true, true},
        LoadCase{"SecondPlugin", "[APP]\nLAST_ISP=1\n", false, 0, bkParallel, 1, false, true, true},
        LoadCase{"Locked", "[APP]\nLock=1\n", false, 0, bkParallel, 0, true, true, false},
        LoadCase{"SettingDisabled", "[CUSTOM]\nEN_SETTING=0\n", false, 0, bkParallel, 0, true,
                 false, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.Name; });

TEST_F(MainWindowTest, WindowShowsItsDesignedControls) {
  InstallPlugins();
  TMainForm& form = Open();
  EXPECT_EQ(form.Caption(), "Zyr Zorfel Tools");
  EXPECT_EQ(Application->Title(), "Zyr Zorfel Tools");
  EXPECT_EQ(form.objectName().toStdString(), "MainForm");
  EXPECT_EQ(form.width(), 486);
  EXPECT_EQ(form.height(), 451);
  EXPECT_EQ(form.Button6->text().toStdString(), "烧录 (F9)");
  EXPECT_EQ(form.GroupBox1->title().toStdString(), "<< Setting  >>");
  EXPECT_EQ(Items(form.ComboBox1),
            (std::vector<std::string>{"MTV512", "RTD2120 IIC Isp V03 - 512"}));
  EXPECT_EQ(Items(form.ComboBox2),
            (std::vector<std::string>{"Parallel Isp Board", "FTDI Isp Board"}));
  EXPECT_EQ(form.ComboBox1->maxVisibleItems(), 2) << "the whole list drops down";
  // The MTV512 plug-in erases, resets and has its own function.
  EXPECT_TRUE(form.Button4->isEnabled());
  EXPECT_TRUE(form.Button5->isEnabled());
  EXPECT_TRUE(form.Button7->isEnabled());
  EXPECT_EQ(form.Button7->text().toStdString(), "Enter Isp (CTRL + click)");
  EXPECT_EQ(form.StatusBar1->PanelCount(), 2);
  EXPECT_EQ(form.StatusBar1->Panel(0)->width(), 400);
  // The last panel runs on to the bar's right edge.
  EXPECT_EQ(form.StatusBar1->Panel(1)->geometry().left(), 400);
  EXPECT_EQ(form.StatusBar1->Panel(1)->geometry().right(), form.StatusBar1->width() - 1);
  EXPECT_EQ(form.Memo1->geometry(), QRect(0, 312, 486, 120));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  // The tab order of the design.
  const std::vector<std::string> designed = {
      "ComboBox1", "Button1", "CheckBox1", "ComboBox2", "Button2", "Button3",  "Button4",
      "Button5",   "Button6", "Button7",   "Button8",   "Button9", "Button10", "Memo1"};
  std::vector<std::string> order;
  QWidget* w = form.ComboBox1;
  do {
    const std::string name = w->objectName().toStdString();
    if (std::find(designed.begin(), designed.end(), name) != designed.end()) order.push_back(name);
    w = w->nextInFocusChain();
  } while (w != form.ComboBox1 && order.size() < designed.size());
  EXPECT_EQ(order, designed);
}

// The progress panel holds the longest text a burn of up to 99 seconds
// shows, measured in the font it really draws with, inside its frame and
// the label's own margin.
TEST_F(MainWindowTest, TheLongestProgressTextFitsItsPanel) {
  TMainForm& form = Open();
  QLabel* panel = form.StatusBar1->Panel(1);
  ASSERT_NE(panel, nullptr);
  const QString text = QStringLiteral("100% 99s");
  form.StatusBar1->SetPanelText(1, text.toStdString());
  const QFontMetrics metrics(panel->font());
  EXPECT_EQ(QFontInfo(panel->font()).family().toStdString(), "Liberation Sans");
  EXPECT_LE(metrics.boundingRect(text).width(), panel->contentsRect().width());
  EXPECT_LE(panel->sizeHint().width(), panel->width());
}

TEST_F(MainWindowTest, WithoutPluginsEverythingIsOff) {
  TMainForm& form = Open();
  EXPECT_EQ(form.ComboBox1->count(), 0);
  EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form.OpenDialog1->Filter, "(*.hex;*.bin;*.h00)|*.hex;*.bin;*.h00");
  EXPECT_FALSE(form.Button4->isEnabled());
  EXPECT_FALSE(form.Button5->isEnabled());
  EXPECT_FALSE(form.Button7->isEnabled());
  EXPECT_EQ(form.Button7->text().toStdString(), " (CTRL + click)");
  ASSERT_TRUE(CloseWindow());
  EXPECT_NE(Settings().find("LAST_ISP=-1"), std::string::npos);
}

// The close writes the host's keys first, in their order; the plug-in's
// unload comes next, the frame's delay key last.
TEST_F(MainWindowTest, CloseWritesTheKeysInOrder) {
  std::filesystem::create_directories(Program.Path + "/mcu");
  std::filesystem::copy_file(std::string(FAKE_PLUGIN_DIR) + "/fake_a.so",
                             Program.Path + "/mcu/a.so");
  const std::string recent = Program.Put("images/one.hex", "x");
  TMainForm& form = Open();
  form.SetCurrentFile(recent);
  FakePluginIniAtDetach().clear();
  ASSERT_TRUE(CloseWindow());
  EXPECT_EQ(Settings(), "[APP]\nLAST_ISP=0\nISPBOARD=0\nLock=0\nLAST_FILE=" + recent +
                            "\nPARALLEL_IIC_DELAY=3\n[FIRE_FILES]\nFIRE_COUNT=1\nFILE1=" + recent +
                            "\n");
  ASSERT_EQ(FakePluginIniAtDetach().size(), 1u);
  const std::string atUnload = FakePluginIniAtDetach()[0];
  EXPECT_NE(atUnload.find("FILE1="), std::string::npos) << "the host's keys came before the unload";
  EXPECT_EQ(atUnload.find("PARALLEL_IIC_DELAY"), std::string::npos) << "the frame's key after it";
  EXPECT_EQ(IICAdapter, nullptr);
  EXPECT_EQ(DllManager, nullptr);
  EXPECT_EQ(DeviceManager, nullptr);
}

TEST_F(MainWindowTest, RecentFilesAboveTheCountKeepTheirKeys) {
  InstallPlugins();
  const std::string a = Program.Put("a.bin", "1");
  const std::string b = Program.Put("b.bin", "2");
  const std::string c = Program.Put("c.bin", "3");
  std::filesystem::create_directories(Program.Path + "/folder.bin");
  WriteSettings("[FIRE_FILES]\nFIRE_COUNT=6\nFILE1=" + a + "\nFILE2=" + Program.Path +
                "/gone.bin\nFILE3=" + Program.Path + "/folder.bin\nFILE4=" + b + "\nFILE6=" + c +
                "\nFILE7=" + a + "\n");
  TMainForm& form = Open();
  EXPECT_EQ(Lines(form.RecentFiles), (std::vector<std::string>{a, b, c}));
  ASSERT_TRUE(CloseWindow());
  const std::string saved = Settings();
  EXPECT_NE(
      saved.find("FIRE_COUNT=3\nFILE1=" + a + "\nFILE2=" + b + "\nFILE3=" + c + "\nFILE4=" + b),
      std::string::npos)
      << saved;
  EXPECT_NE(saved.find("FILE7=" + a), std::string::npos) << "keys above the count stay";
}

// A hand-edited count far beyond the keys is read as far as the file goes:
// the same list a read of every key up to the count would give.
TEST_F(MainWindowTest, AHugeRecentCountReadsOnlyTheKeysTheFileHolds) {
  InstallPlugins();
  const std::string a = Program.Put("a.bin", "1");
  const std::string b = Program.Put("b.bin", "2");
  const std::string c = Program.Put("c.bin", "3");
  const std::string d = Program.Put("d.bin", "4");
  WriteSettings("[FIRE_FILES]\nFIRE_COUNT=2000000000\nFILE2147483647=" + d + "\nFILE10=" + c +
                "\nfile2=" + b + "\nFILE02=" + d + "\nFILE1=" + a + "\nFILE2=" + d + "\n");
  TMainForm& form = Open();
  EXPECT_EQ(Lines(form.RecentFiles), (std::vector<std::string>{a, b, c}));
}

// A name the settings file cannot give back whole still burns now, but is
// not kept: read back cut, it would name another existing file, which a
// restart would make current and F9 would burn.
TEST_F(MainWindowTest, ANameTheSettingsCannotHoldBurnsButIsNotKept) {
  std::filesystem::create_directories(Program.Path + "/mcu");
  std::filesystem::copy_file(std::string(FAKE_PLUGIN_DIR) + "/fake_a.so",
                             Program.Path + "/mcu/a.so");
  const std::string keep = Program.Put("keep.hex", "1");
  const std::string broken = Program.Put("w/nl\nx.hex", "2");
  const std::string blank = Program.Put("w/blank.hex ", "3");
  Program.Put("w/nl", "what the broken name reads back as");
  Program.Put("w/blank.hex", "what the blank name reads back as");
  TMainForm& form = Open();
  for (const std::string& file : {keep, blank, broken}) form.SetCurrentFile(file);
  FakePluginEvents().clear();
  form.Button6->click();
  EXPECT_EQ(FakePluginEvents(), (std::vector<std::string>{"a:Write " + broken}));
  ASSERT_TRUE(CloseWindow());
  EXPECT_NE(Settings().find("LAST_FILE=\n"), std::string::npos) << Settings();
  EXPECT_NE(Settings().find("FIRE_COUNT=1\nFILE1=" + keep + "\n"), std::string::npos) << Settings();
  Form.reset();
  TMainForm& again = Open();
  EXPECT_EQ(again.CurrentFile, "");
  EXPECT_EQ(Lines(again.RecentFiles), (std::vector<std::string>{keep}));
}

// What the close leaves out is said on standard error, one line for each
// name, naming it so that a line break or a blank at its end shows.
TEST_F(MainWindowTest, TheSaveNamesOnceEachNameItCannotKeep) {
  InstallPlugins();
  const std::string keep = Program.Put("keep.hex", "1");
  const std::string blank = Program.Put("w/blank.hex ", "2");
  std::string deep = "w";
  while (Program.Path.size() + deep.size() < 2048) deep += "/" + std::string(200, 'd');
  const std::string tooLong = Program.Put(deep + "/long.hex", "3");
  const std::string broken = Program.Put("w/nl\nx.hex", "4");
  TMainForm& form = Open();
  // The broken name is the current file and a recent one: one line, from
  // LAST_FILE, before those of the recent files.
  for (const std::string& file : {keep, blank, tooLong, broken}) form.SetCurrentFile(file);
  testing::internal::CaptureStderr();
  const bool closed = CloseWindow();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  std::vector<std::string> lines;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);)
    if (line.rfind("zorfel.settings: ", 0) == 0) lines.push_back(line);
  const std::string ini = Program.Path + "/Zorfel.ini";
  const std::string tail =
      " is not kept in " + ini + ": the settings file cannot hold this name whole";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "zorfel.settings: \"" + Program.Path + "/w/nl\\nx.hex\"" + tail,
                       "zorfel.settings: \"" + blank + "\"" + tail,
                       "zorfel.settings: \"" + tooLong + "\"" + tail,
                   }))
      << err;
  EXPECT_NE(Settings().find("FIRE_COUNT=1\nFILE1=" + keep + "\n"), std::string::npos) << Settings();
}

TEST_F(MainWindowTest, ARefusedWriteAtCloseKeepsTheWindowOpen) {
  InstallPlugins();
  WriteSettings("[APP]\nLAST_ISP=1\n");
  TMainForm& form = Open();
  ::chmod((Program.Path + "/Zorfel.ini").c_str(), 0444);
  EXPECT_FALSE(CloseWindow());
  ASSERT_EQ(TErrorBoxes::Shown(),
            (std::vector<std::string>{"Unable to write to " + Program.Path + "/Zorfel.ini"}));
  EXPECT_NE(DllManager, nullptr);
  EXPECT_NE(DeviceManager, nullptr);
  EXPECT_TRUE(PluginLibrary::IsResident(Program.Path + "/mcu/Quillet_2120.so"));
  EXPECT_TRUE(form.isVisible());
  ::chmod((Program.Path + "/Zorfel.ini").c_str(), 0644);
  EXPECT_TRUE(CloseWindow());
  EXPECT_NE(Settings().find("LAST_ISP=1\nISPBOARD=0\nLock=0"), std::string::npos);
  EXPECT_NE(Settings().find("[RTD2120IB_512]\nCOUNT=100"), std::string::npos) << "the unload ran";
}

TEST_F(MainWindowTest, TheLockTurnsTheChoiceOffAndOn) {
  InstallPlugins();
  WriteSettings("[CUSTOM]\nEN_SETTING=0\n");
  TMainForm& form = Open();
  ASSERT_TRUE(CloseWindow());
  EXPECT_NE(Settings().find("Lock=1"), std::string::npos) << "a forced lock is saved as such";
  Form.reset();
  WriteSettings("[APP]\nLock=1\n");
  TMainForm& again = Open();
  EXPECT_TRUE(again.CheckBox1->isEnabled());
  again.CheckBox1->click();
  EXPECT_TRUE(again.ComboBox1->isEnabled());
  EXPECT_TRUE(again.Label2->isEnabled());
  (void)form;
}

TEST_F(MainWindowTest, PickingAPluginOrABoardHandsThingsOver) {
  InstallPlugins({"Mondrake.so"});
  std::filesystem::copy_file(std::string(FAKE_PLUGIN_DIR) + "/fake_a.so",
                             Program.Path + "/mcu/a.so");
  WriteSettings("[APP]\nLAST_ISP=1\n");
  TMainForm& form = Open();
  ASSERT_EQ(form.Button7->text().toStdString(), "Enter Isp (CTRL + click)");
  FakePluginEvents().clear();
  form.ComboBox1->setCurrentIndex(0);
  emit form.ComboBox1->activated(0);
  EXPECT_EQ(DllManager->CurrentIndex, 0);
  EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form.OpenDialog1->Filter, "Fake a|*.fk");
  EXPECT_EQ(form.Button7->text().toStdString(), "Ext a (CTRL + click)");
  EXPECT_FALSE(form.Button4->isEnabled()) << "this plug-in does not erase";
  EXPECT_TRUE(form.Button5->isEnabled());
  const std::vector<std::string> lent = FakePluginEvents();
  ASSERT_GE(lent.size(), 4u);
  EXPECT_EQ(lent[1].rfind("a:SetIICInterFace 0x", 0), 0u) << "the new plug-in gets the adapter";
  EXPECT_EQ(lent[3].rfind("a:SetInfoList 0x", 0), 0u) << "and the log";
  // Picking the board already selected rebuilds nothing, but hands the
  // adapter over again.
  TIICBase* before = IICAdapter;
  FakePluginEvents().clear();
  emit form.ComboBox2->activated(0);
  EXPECT_EQ(IICAdapter, before);
  EXPECT_EQ(FakePluginEvents().size(), 2u);
  form.ComboBox2->setCurrentIndex(1);
  emit form.ComboBox2->activated(1);
  EXPECT_EQ(IICAdapter->BoardKind, bkFtdi);
  EXPECT_EQ(form.Button7->text().toStdString(), "Ext a (CTRL + click)")
      << "buttons stay on a board change";
}

// A plug-in that can no longer be loaded: the list goes back to the one
// still loaded, and nothing is shown in the log.
TEST_F(MainWindowTest, AMissingPluginLeavesTheListOnTheLoadedOne) {
  InstallPlugins();
  TMainForm& form = Open();
  std::filesystem::remove(Program.Path + "/mcu/Quillet_2120.so");
  form.ComboBox1->setCurrentIndex(1);
  emit form.ComboBox1->activated(1);
  EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form.Memo1->Lines()->Count(), 0);
}

// A file type that cannot be registered ends the construction: the window
// is never completed, and what it had made goes again.
TEST_F(MainWindowTest, AnUnwritableRegistrationEndsTheConstruction) {
  InstallPlugins();
  std::filesystem::create_directories(Program.Path + "/data/mime/packages/zorfel-hex.xml");
  WriteSettings("[OPTION]\nASSHEX=1\n");
  try {
    Open();
    FAIL() << "the window was completed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for ''");
  }
  EXPECT_EQ(MainForm, nullptr);
  EXPECT_EQ(DllManager, nullptr);
  EXPECT_EQ(DeviceManager, nullptr);
  EXPECT_EQ(IICAdapter, nullptr);
  EXPECT_FALSE(PluginLibrary::IsResident(Program.Path + "/mcu/Mondrake.so"));
}

TEST_F(MainWindowTest, LptBaseAddressIsAppliedBeforeTheBoard) {
  InstallPlugins();
  WriteSettings("[CUSTOM]\nLPT_BASS_ADDRESS=$278\n");
  Open();
  ASSERT_EQ(IICAdapter->BoardKind, bkParallel);
  EXPECT_EQ(static_cast<TParallel_IIC_Base*>(IICAdapter)->PortBase, 0x278);
}

// The host's About window: built anew at each click, modal over the main
// window and centred on it, its own texts fitting their places.
TEST_F(MainWindowTest, AboutWindowIsCentredAndItsTextsFit) {
  InstallPlugins();
  TMainForm& form = Open();
  form.show();
  int opened = 0;
  for (int round = 0; round < 2; ++round) {
    WhenShown<QWidget>(
        [&](QWidget* about) {
          ++opened;
          EXPECT_EQ(about->windowTitle().toStdString(), "软件版本说明...");
          EXPECT_EQ(about->size(), QSize(377, 261));
          EXPECT_TRUE(about->isModal() || about->windowModality() != Qt::NonModal);
          EXPECT_EQ(about->x(), form.x() + (form.width() - 377) / 2);
          EXPECT_EQ(about->y(), form.y() + (form.height() - 261) / 2);
          for (const char* name : {"Label1", "Label2"}) {
            auto* label = about->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                << name;
            EXPECT_LE(label->x() + label->width(), about->width()) << name;
          }
          about->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        },
        500, QStringLiteral("AboutForm"));
    form.Button8->click();
  }
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("AboutForm")), nullptr)
      << "deleted when it closed";
}

// ---------------------------------------------------------------------------
// Current file, checksum, recent files

TEST_F(MainWindowTest, CheckSumIsTheSixteenBitByteSum) {
  InstallPlugins();
  TMainForm& form = Open();
  const std::pair<std::string, const char*> table[] = {
      {std::string("\x01\x02\x03", 3), "Check Sum:0006"},
      {"", "Check Sum:0000"},
      {std::string(257, '\xFF'), "Check Sum:FFFF"},
      {std::string(258, '\xFF'), "Check Sum:00FE"},
  };
  for (const auto& [bytes, text] : table) {
    const std::string path = Program.Put("sum.bin", bytes);
    form.SetCurrentFile(path);
    EXPECT_EQ(form.Label4->text().toStdString(), text);
    EXPECT_EQ(form.StatusBar1->PanelText(0), path);
    EXPECT_EQ(form.OpenDialog1->InitialDir, Program.Path + "/");
  }
  form.SetCurrentFile(Program.Path + "/missing.hex");
  EXPECT_EQ(form.Label4->text().toStdString(), "Check Sum:0000");
  EXPECT_EQ(form.CurrentFile, Program.Path + "/missing.hex");
  form.SetCurrentFile("noslash");
  EXPECT_EQ(form.OpenDialog1->InitialDir, "");
}

std::vector<std::string> MenuTexts(QMenu* menu) {
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->text().toStdString());
  return texts;
}

// At most 19 kept: the second oldest goes, the oldest stays; a path opened
// again moves to the newest place; names that differ in case are two files.
TEST_F(MainWindowTest, RecentFilesKeepNineteenWithTheOldestStaying) {
  InstallPlugins();
  TMainForm& form = Open();
  std::vector<std::string> paths;
  for (char c = 'A'; c <= 'T'; ++c)
    paths.push_back(Program.Put(std::string("r/") + c + ".hex", "x"));
  for (int i = 0; i < 19; ++i) form.SetCurrentFile(paths[i]);
  ASSERT_EQ(form.RecentFiles->Count(), 19);
  form.SetCurrentFile(paths[19]);  // T
  std::vector<std::string> expected = {paths[0]};
  expected.insert(expected.end(), paths.begin() + 2, paths.end());
  EXPECT_EQ(Lines(form.RecentFiles), expected);
  const std::vector<std::string> menu = MenuTexts(form.PopupMenu1);
  ASSERT_EQ(menu.size(), 19u);
  EXPECT_EQ(menu.front(), "0 . " + paths[19]);
  EXPECT_EQ(menu.back(), "18 . " + paths[0]);
  // The oldest opened again, through the menu: it moves to the top.
  form.PopupMenu1->actions().back()->trigger();
  EXPECT_EQ(form.CurrentFile, paths[0]);
  EXPECT_EQ(form.RecentFiles->Count(), 19);
  EXPECT_EQ(form.RecentFiles->Get(18), paths[0]);
  EXPECT_EQ(MenuTexts(form.PopupMenu1).front(), "0 . " + paths[0]);
  // Two names that differ in case are two files here.
  const std::string upper = Program.Put("r/a.HEX", "y");
  const std::string lower = Program.Put("r/a.hex", "z");
  form.SetCurrentFile(upper);
  form.SetCurrentFile(lower);
  EXPECT_EQ(form.RecentFiles->Get(17), upper);
  EXPECT_EQ(form.RecentFiles->Get(18), lower);
}

TEST_F(MainWindowTest, AVanishedRecentFileBecomesCurrentWithoutChangingTheList) {
  InstallPlugins();
  TMainForm& form = Open();
  const std::string a = Program.Put("a.hex", "1");
  const std::string b = Program.Put("b.hex", "2");
  form.SetCurrentFile(a);
  form.SetCurrentFile(b);
  std::filesystem::remove(a);
  form.PopupMenu1->actions().back()->trigger();
  EXPECT_EQ(form.CurrentFile, a);
  EXPECT_EQ(form.Label4->text().toStdString(), "Check Sum:0000");
  EXPECT_EQ(Lines(form.RecentFiles), (std::vector<std::string>{a, b}));
  EXPECT_EQ(MenuTexts(form.PopupMenu1), (std::vector<std::string>{"0 . " + b, "1 . " + a}));
}

TEST_F(MainWindowTest, RecentMenuPopsUpUnderItsButtonAndNotWhenEmpty) {
  InstallPlugins();
  TMainForm& form = Open();
  // Room on the screen for the menu below the button: a menu that would not
  // fit is moved onto the screen.
  form.move(0, 0);
  form.show();
  form.Button9->click();
  EXPECT_FALSE(form.PopupMenu1->isVisible());
  form.SetCurrentFile(Program.Put("a.hex", "1"));
  form.Button9->click();
  ASSERT_TRUE(form.PopupMenu1->isVisible());
  const QPoint corner = form.mapToGlobal(form.Button9->geometry().bottomLeft() + QPoint(0, 1));
  EXPECT_EQ(form.PopupMenu1->pos(), corner);
  form.PopupMenu1->hide();
}

// A long path is elided in the middle: the start of the path and the file's
// own name both show, and the text itself stays whole. What shows is told
// by drawing: paths that differ only in the file name, or only at the
// start, must draw differently.
TEST_F(MainWindowTest, ALongCurrentFileShowsItsStartAndItsNameInTheStatusBar) {
  InstallPlugins();
  TMainForm& form = Open();
  form.show();
  const std::string folder = "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  const std::string first = "/alpha" + folder + "/first.hex";
  const std::string other = "/alpha" + folder + "/other.hex";
  const std::string elsewhere = "/omega" + folder + "/first.hex";
  const auto shown = [&](const std::string& path) {
    form.SetCurrentFile(path);
    EXPECT_EQ(form.StatusBar1->PanelText(0), path);
    EXPECT_EQ(form.StatusBar1->Panel(0)->width(), 400);
    return form.StatusBar1->Panel(0)->grab().toImage();
  };
  const QImage firstShown = shown(first);
  EXPECT_NE(firstShown, shown(other)) << "the file's own name shows";
  EXPECT_NE(firstShown, shown(elsewhere)) << "the start of the path shows";
}

// The menu of a long recent path stays on the screen, below its button, and
// shows the file's own name there; each item keeps its whole text.
TEST_F(MainWindowTest, ALongRecentFileShowsItsNameAndTheMenuStaysOnTheScreen) {
  InstallPlugins();
  TMainForm& form = Open();
  form.move(0, 0);
  form.show();
  const std::string folder = "w/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  const std::string first = Program.Put(folder + "/first.hex", "1");
  const std::string other = Program.Put(folder + "/other.hex", "2");
  const QRect screen = form.screen()->availableGeometry();
  const QPoint corner = form.mapToGlobal(form.Button9->geometry().bottomLeft() + QPoint(0, 1));
  // The top item as far as it is on the screen.
  const auto topItemShown = [&] {
    form.Button9->click();
    QMenu* menu = form.PopupMenu1;
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(screen.contains(menu->geometry()))
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << ", "
        << menu->width() << " wide";
    EXPECT_EQ(menu->pos(), corner);
    const QRect onScreen =
        screen.translated(-menu->pos()) & menu->actionGeometry(menu->actions()[0]);
    const QImage image = menu->grab(onScreen).toImage();
    menu->hide();
    return image;
  };
  // Two items each time, so that only the top item's text differs.
  form.SetCurrentFile(other);
  form.SetCurrentFile(first);
  const QImage firstShown = topItemShown();
  form.SetCurrentFile(other);
  EXPECT_NE(firstShown, topItemShown()) << "the file's own name shows";
  EXPECT_EQ(MenuTexts(form.PopupMenu1), (std::vector<std::string>{"0 . " + other, "1 . " + first}));
}

}  // namespace
