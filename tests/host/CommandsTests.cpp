// The main window's commands offscreen: burn, erase, reset and the
// extension function through a test plug-in that lets the test look at the
// window in the middle of a call, and real burns through the build's
// plug-ins into the simulated chips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "BurnImages.h"
#include "BurnSupport.h"
#include "Clipbrd.h"
#include "Clock.h"
#include "Cyusbsim.h"
#include "Dllmanagerunit.h"
#include "FakePluginLog.h"
#include "Ftd2xx.h"
#include "Iicunitmanager.h"
#include "MainWindow.h"
#include "Modal.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"
#include "SessionDir.h"
#include "Setcyusbfrm.h"
#include "Teskunit.h"
#include "Winapi.h"

using hosttest::MainWindowTest;

namespace {

// Runs the event loop until `done` holds: work the window posts to itself
// may take several rounds, and a busy machine stretches each one.
bool Settle(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(10);
  return done();
}

// The window with the test plug-in "a" loaded, on the fake clock.
class CommandTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    FakePluginEvents().clear();
    FakePluginHook() = nullptr;
    FakePluginResult() = true;
  }
  void TearDown() override {
    FakePluginHook() = nullptr;
    FakePluginResult() = true;
    MainWindowTest::TearDown();
  }
  void InstallFake() {
    std::filesystem::create_directories(Program.Path + "/mcu");
    std::filesystem::copy_file(std::string(FAKE_PLUGIN_DIR) + "/fake_a.so",
                               Program.Path + "/mcu/a.so");
  }
  int Calls(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : FakePluginEvents()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The files burned so far, in order.
  std::vector<std::string> Writes() const {
    const std::string call = "a:Write ";
    std::vector<std::string> files;
    for (const std::string& e : FakePluginEvents())
      if (e.rfind(call, 0) == 0) files.push_back(e.substr(call.size()));
    return files;
  }

 public:
  // A key as the user presses it: through the window system to the window,
  // which hands it to the control that has the focus.
  void Press(TMainForm& form, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(form.windowHandle(), key, mods);
  }

 protected:
  ScopedFakeClock FakeClock;
};

// What a command did before and during its call into the plug-in.
struct Seen {
  std::vector<std::string> Memo;
  bool Busy = false;
  bool BurnEnabled = true;
  bool GroupEnabled = true;
  bool AboutEnabled = false;
  bool ExitEnabled = false;
};

struct CommandCase {
  const char* Name;
  std::function<void(TMainForm&, CommandTest&)> Run;
  const char* Call;  // the plug-in's log line
  bool ClearsMemo;
  bool SetsStartTime;
  bool Disables;  // and restores the title
};

class CommandTableTest : public CommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTableTest, DoesWhatItsRowSays) {
  const CommandCase& c = GetParam();
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(file);
  form.Memo1->Lines()->Add("earlier");
  form.StartTime = 1.0;
  Application->SetTitle("before");
  Seen seen;
  FakePluginHook() = [&](const std::string&) {
    seen.Memo = Lines(form.Memo1->Lines());
    seen.Busy = form.Busy();
    seen.BurnEnabled = form.Button6->isEnabled();
    seen.GroupEnabled = form.GroupBox1->isEnabled();
    seen.AboutEnabled = form.Button8->isEnabled();
    seen.ExitEnabled = form.Button10->isEnabled();
  };
  c.Run(form, *this);
  EXPECT_EQ(Calls(std::string("a:") + c.Call), 1);
  EXPECT_EQ(seen.Memo,
            c.ClearsMemo ? std::vector<std::string>{} : std::vector<std::string>{"earlier"});
  EXPECT_EQ(seen.Busy, c.Disables);
  EXPECT_EQ(!seen.BurnEnabled, c.Disables);
  EXPECT_EQ(!seen.GroupEnabled, c.Disables);
  EXPECT_TRUE(seen.ExitEnabled);
  EXPECT_TRUE(seen.AboutEnabled);
  EXPECT_EQ(form.StartTime != 1.0, c.SetsStartTime);
  EXPECT_EQ(Application->Title(), c.Disables ? "Zyr Zorfel Tools" : "before");
  EXPECT_EQ(Lines(form.Memo1->Lines()).back(), "Success");
  EXPECT_TRUE(form.Button6->isEnabled());
  EXPECT_TRUE(form.GroupBox1->isEnabled());
  EXPECT_FALSE(form.Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        CommandCase{"BurnButton", [](TMainForm& f, CommandTest&) { f.Button6->click(); }, "Write /",
                    false, true, true},
        CommandCase{"ExtensionKey", [](TMainForm& f, CommandTest& t) { t.Press(f, Qt::Key_F2); },
                    "ExtFunc /", true, true, true},
        // The test plug-in offers no erase, so its button is off: the
        // button's handler itself.
        CommandCase{"EraseButton", [](TMainForm& f, CommandTest&) { f.Button4Click(); }, "Erase",
                    true, false, false},
        CommandCase{"ResetKey", [](TMainForm& f, CommandTest& t) { t.Press(f, Qt::Key_F7); },
                    "Reset", true, false, false}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.Name; });

// During a burn each progress message shows the percentage and the whole
// seconds since the start in the progress panel and as the title, a
// percentage above 100 as it comes; the caption stays.
TEST_F(CommandTest, ProgressShowsPercentAndWholeSeconds) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.SetCurrentFile(file);
  std::vector<std::string> panel, title, caption;
  FakePluginHook() = [&](const std::string&) {
    FakeClock->Advance(12'700'000);
    for (int percent : {45, 150}) {
      form.PostMessage(WM_ISP_PROGRESS, percent, 0);
      Application->ProcessMessages();
      panel.push_back(form.StatusBar1->PanelText(1));
      title.push_back(Application->Title());
      caption.push_back(form.Caption());
    }
  };
  form.Button6->click();
  const std::vector<std::string> shown{"45% 12s", "150% 12s"};
  EXPECT_EQ(panel, shown);
  EXPECT_EQ(title, shown);
  EXPECT_EQ(caption, std::vector<std::string>(2, "Zyr Zorfel Tools"));
}

// Afterwards the title is the plain one, also when the last progress message
// was still waiting when the plug-in returned: that one reaches the panel,
// which keeps it.
TEST_F(CommandTest, TitleComesBackAfterTheBurnAndThePanelKeepsItsText) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.SetCurrentFile(file);
  std::string during;
  FakePluginHook() = [&](const std::string&) {
    FakeClock->Advance(3'000'000);
    form.PostMessage(WM_ISP_PROGRESS, 90, 0);
    Application->ProcessMessages();
    during = Application->Title();
    form.PostMessage(WM_ISP_PROGRESS, 100, 0);
  };
  form.Button6->click();
  EXPECT_EQ(during, "90% 3s");
  EXPECT_EQ(Application->Title(), "Zyr Zorfel Tools");
  EXPECT_EQ(form.StatusBar1->PanelText(1), "100% 3s");
}

TEST_F(CommandTest, BurnWithoutAFileOnlySaysSo) {
  InstallFake();
  TMainForm& form = Open();
  form.Memo1->Lines()->Add("kept");
  for (const std::string& current : {std::string(), Program.Path + "/missing.hex", Program.Path}) {
    form.CurrentFile = current;
    form.Button6->click();
    EXPECT_EQ(form.StatusBar1->PanelText(0), "Please open a file.");
  }
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(Calls("a:Write"), 0);
}

// No second operation inside the first: F9 during a burn, even one waiting
// in the queue when the burn ends, starts nothing; F9 afterwards burns.
TEST_F(CommandTest, KeysDuringABurnStartNothing) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(file);
  int depth = 0, deepest = 0;
  FakePluginHook() = [&](const std::string&) {
    deepest = std::max(deepest, ++depth);
    if (depth == 1) {
      Press(form, Qt::Key_F9);
      Press(form, Qt::Key_F2);
      // Pressed now, seen only when the burn ends and the queue is emptied.
      QWindow* window = form.windowHandle();
      QCoreApplication::postEvent(window,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier));
      QCoreApplication::postEvent(window,
                                  new QKeyEvent(QEvent::KeyRelease, Qt::Key_F9, Qt::NoModifier));
    }
    --depth;
  };
  Press(form, Qt::Key_F9);
  Application->ProcessMessages();
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(Calls("a:Write"), 1);
  EXPECT_EQ(Calls("a:ExtFunc"), 0);
  FakePluginHook() = nullptr;
  Press(form, Qt::Key_F9);
  EXPECT_EQ(Calls("a:Write"), 2);
  Press(form, Qt::Key_F9, Qt::ShiftModifier);
  Press(form, Qt::Key_F9, Qt::ControlModifier);
  EXPECT_EQ(Calls("a:Write"), 4) << "modifiers are not looked at";
  EXPECT_EQ(Lines(form.Memo1->Lines()), std::vector<std::string>(4, "Success"));
}

TEST_F(CommandTest, KeysReachTheFocusedControlToo) {
  InstallFake();
  TMainForm& form = Open();
  form.show();
  form.activateWindow();
  form.Memo1->setFocus();
  Press(form, Qt::Key_F7);
  EXPECT_EQ(Calls("a:Reset"), 1) << "one press, one reset, though the key travels up to the window";
  QTest::keyClicks(form.Memo1, "ok");
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "Successok") << "keys are not consumed";
}

// Counts the open-file dialogs shown and closes each as a keyboard user
// does: a file picked, Return pressed.
class TDialogCloser : public QObject {
 public:
  TDialogCloser(std::string file, std::function<void()> before)
      : File(std::move(file)), Before(std::move(before)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TDialogCloser() override { QCoreApplication::instance()->removeEventFilter(this); }
  int Shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "OpenDialog") {
      ++Shown;
      QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(watched);
      QTimer::singleShot(0, [this, dialog] {
        if (dialog == nullptr) return;
        Before();
        // The name typed, as the user does when the file is not listed.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(File));
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        if (dialog != nullptr && dialog->isVisible()) {
          ADD_FAILURE() << "Return did not close the dialog";
          dialog->reject();
        }
      });
    }
    return false;
  }

 private:
  std::string File;
  std::function<void()> Before;
};

// Where the focus is when a key comes: a button, either list, the board's
// track bar, the log, or no control at all.
struct FocusCase {
  const char* Name;
  std::function<QWidget*(TMainForm&)> Control;
};

class KeyPressTest : public CommandTest, public ::testing::WithParamInterface<FocusCase> {};

// One press, one command, whatever runs inside it: the key comes up again
// and the mouse clicks elsewhere while the plug-in works, as they do during
// a real burn, and F3's dialog is closed with Return.
TEST_P(KeyPressTest, EachPressRunsItsCommandOnce) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(file);
  ASSERT_NE(form.GroupBox1->findChild<QSlider*>("TrackBar1"), nullptr) << "no board frame";
  QWindow* window = form.windowHandle();
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers mods;
  bool up = true;
  const auto release = [&] {
    if (up) return;
    up = true;
    QTest::keyRelease(window, key, mods);
  };
  FakePluginHook() = [&](const std::string&) {
    release();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
  };
  TDialogCloser dialogs(file, release);
  const struct {
    Qt::Key Key;
    const char* Call;  // null: the open-file dialog
  } commands[] = {{Qt::Key_F9, "a:Write"},
                  {Qt::Key_F2, "a:ExtFunc"},
                  {Qt::Key_F7, "a:Reset"},
                  {Qt::Key_F3, nullptr}};
  const auto count = [&](const char* call) {
    return call != nullptr ? Calls(call) : dialogs.Shown;
  };
  for (const auto& c : commands) {
    for (Qt::KeyboardModifiers m : {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier}) {
      SCOPED_TRACE(QKeySequence(static_cast<int>(m) | c.Key).toString().toStdString());
      if (QWidget* control = GetParam().Control(form))
        control->setFocus();
      else if (QWidget* focused = form.focusWidget())
        focused->clearFocus();
      key = c.Key;
      mods = m;
      up = false;
      const int before = count(c.Call);
      QTest::keyPress(window, key, mods);
      release();
      Application->ProcessMessages();
      EXPECT_EQ(count(c.Call) - before, 1);
    }
  }
  EXPECT_EQ(form.CurrentFile, file);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, KeyPressTest,
    ::testing::Values(FocusCase{"Button", [](TMainForm& f) -> QWidget* { return f.Button6; }},
                      FocusCase{"McuList", [](TMainForm& f) -> QWidget* { return f.ComboBox1; }},
                      FocusCase{"BoardList", [](TMainForm& f) -> QWidget* { return f.ComboBox2; }},
                      FocusCase{"TrackBar",
                                [](TMainForm& f) -> QWidget* {
                                  return f.GroupBox1->findChild<QSlider*>("TrackBar1");
                                }},
                      FocusCase{"Log", [](TMainForm& f) -> QWidget* { return f.Memo1; }},
                      FocusCase{"Nothing", [](TMainForm&) -> QWidget* { return nullptr; }}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.Name; });

// A burn that did not start from a key (the command line's) leaves no
// control focused; the keys pressed next still run their commands.
TEST_F(CommandTest, PressesAfterABurnWithoutFocusAreNotDropped) {
  InstallFake();
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(Program.Put("image.hex", "x"));
  if (QWidget* focused = form.focusWidget()) focused->clearFocus();
  form.Button6Click();
  ASSERT_EQ(Calls("a:Write"), 1);
  Press(form, Qt::Key_F9, Qt::ShiftModifier);
  Press(form, Qt::Key_F9, Qt::ControlModifier);
  Press(form, Qt::Key_F2, Qt::ControlModifier);
  Press(form, Qt::Key_F7);
  EXPECT_EQ(Calls("a:Write"), 3);
  EXPECT_EQ(Calls("a:ExtFunc"), 1);
  EXPECT_EQ(Calls("a:Reset"), 1);
}

// The control that had the focus has it again once the operation has
// ended, though disabling it moved the focus on meanwhile; a Ctrl+click
// run leaves Button7 drawn up.
TEST_F(CommandTest, AnOperationGivesTheFocusBackAndLeavesButton7Up) {
  InstallFake();
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(Program.Put("image.hex", "x"));
  QWindow* window = form.windowHandle();
  const QPoint burn = form.Button6->mapTo(&form, form.Button6->rect().center());
  const QPoint ext = form.Button7->mapTo(&form, form.Button7->rect().center());
  QWidget* focusInside = nullptr;
  bool releaseInside = false;
  FakePluginHook() = [&](const std::string&) {
    focusInside = form.focusWidget();
    if (releaseInside) QTest::mouseRelease(window, Qt::LeftButton, Qt::ControlModifier, ext);
  };
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, burn);
  ASSERT_EQ(Calls("a:Write"), 1);
  EXPECT_NE(focusInside, form.Button6) << "a disabled button cannot keep the focus";
  EXPECT_EQ(form.focusWidget(), form.Button6);

  releaseInside = true;
  QTest::mousePress(window, Qt::LeftButton, Qt::ControlModifier, ext);
  ASSERT_EQ(Calls("a:ExtFunc"), 1);
  EXPECT_FALSE(form.Button7->isDown());
}

// Tab walks the window in its designed order, the board's frame within the
// settings group, and wraps; the log lets it through and keeps its text.
TEST_F(MainWindowTest, TabWalksTheDesignedOrderAndLeavesTheLog) {
  InstallPlugins({"Mondrake.so"});
  TMainForm& form = Open();
  form.show();
  form.Memo1->Lines()->Add("Success");
  QWidget* trackBar = form.GroupBox1->findChild<QSlider*>("TrackBar1");
  ASSERT_NE(trackBar, nullptr);
  const std::vector<QWidget*> order{form.ComboBox1, form.Button1,  form.CheckBox1, form.ComboBox2,
                                    form.Button2,   trackBar,      form.Button3,   form.Button4,
                                    form.Button5,   form.Button6,  form.Button7,   form.Button8,
                                    form.Button9,   form.Button10, form.Memo1,     form.ComboBox1};
  form.ComboBox1->setFocus();
  for (std::size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(form.focusWidget(), order[i]) << "Tab number " << i;
  }
  QTest::keyClick(form.windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(form.focusWidget(), form.Memo1);
  QTest::keyClick(form.windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(form.focusWidget(), form.Button10);
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "Success");
}

// Enter presses the focused button, as Space does: here the About button,
// then the About window's own.
TEST_F(MainWindowTest, EnterPressesTheFocusedButton) {
  TMainForm& form = Open();
  form.show();
  int shown = 0;
  WhenShown<TForm>(
      [&](TForm* about) {
        ++shown;
        about->findChild<QPushButton*>("Button1")->setFocus();
        QTest::keyClick(about->windowHandle(), Qt::Key_Return);
        if (about->isVisible()) {
          ADD_FAILURE() << "Enter did not close the About window";
          about->close();
        }
      },
      500, "AboutForm");
  form.Button8->setFocus();
  QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  EXPECT_EQ(shown, 1);
}

TEST_F(CommandTest, WithoutAPluginEveryCommandFails) {
  TMainForm& form = Open();
  form.show();
  form.Memo1->Lines()->Add("old");
  Press(form, Qt::Key_F2);
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Fail"}));
  form.SetCurrentFile(Program.Put("x.hex", "1"));
  form.Button6->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Fail", "Fail"}));
}

TEST_F(CommandTest, CtrlWithAnyMouseButtonOnButton7RunsTheExtension) {
  InstallFake();
  TMainForm& form = Open();
  form.show();
  QTest::mouseClick(form.Button7, Qt::LeftButton);
  EXPECT_EQ(Calls("a:ExtFunc"), 0) << "a plain click does nothing";
  QTest::mouseClick(form.Button7, Qt::RightButton, Qt::ControlModifier);
  EXPECT_EQ(Calls("a:ExtFunc"), 1);
  QTest::mouseClick(form.Button7, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(Calls("a:ExtFunc"), 2);
  form.Button7->setEnabled(false);
  QTest::mouseClick(form.Button7, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(Calls("a:ExtFunc"), 2) << "a disabled button receives no mouse input";
}

// An FTDI board whose transfers failed is built anew once, 100 ms are
// waited, and with the board still gone the memo says only that.
TEST_F(CommandTest, AnUnpluggedFtdiBoardIsRebuiltOnceThenReported) {
  InstallFake();
  WriteSettings("[APP]\nISPBOARD=1\n");
  TMainForm& form = Open();
  ASSERT_EQ(IICAdapter->BoardKind, bkFtdi);
  ASSERT_TRUE(IICAdapter->Ready);
  struct Unplugged : ftd2xx::Backend {
    ftd2xx::Status Open(int, ftd2xx::Handle*) override { return ftd2xx::StatusDeviceNotFound; }
    ftd2xx::Status Close(ftd2xx::Handle) override { return ftd2xx::StatusIoError; }
    ftd2xx::Status Read(ftd2xx::Handle, void*, std::uint32_t, std::uint32_t*) override {
      return ftd2xx::StatusIoError;
    }
    ftd2xx::Status Write(ftd2xx::Handle, const void*, std::uint32_t, std::uint32_t* w) override {
      if (w != nullptr) *w = 0;
      return ftd2xx::StatusIoError;
    }
    ftd2xx::Status GetQueueStatus(ftd2xx::Handle, std::uint32_t*) override {
      return ftd2xx::StatusIoError;
    }
    ftd2xx::Status SetLatencyTimer(ftd2xx::Handle, std::uint8_t) override {
      return ftd2xx::StatusIoError;
    }
    ftd2xx::Status SetBitMode(ftd2xx::Handle, std::uint8_t, std::uint8_t) override {
      return ftd2xx::StatusIoError;
    }
  } unplugged;
  ftd2xx::SetBackendForTesting(&unplugged);
  const std::uint8_t probe = 0;
  EXPECT_FALSE(IICAdapter->IICWrite(0x94, 1, &probe));
  ASSERT_FALSE(IICAdapter->Ready) << "a failed transfer leaves the adapter not ready";
  form.Memo1->Lines()->Add("old");
  FakePluginEvents().clear();
  FakeClock->ResetSlept();
  form.Button5->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Not found FTDI device."}));
  EXPECT_EQ(Calls("a:Reset"), 0);
  EXPECT_EQ(Calls("a:SetIICInterFace"), 1) << "the new adapter was handed over";
  EXPECT_EQ(Calls("a:SetInfoList"), 1);
  EXPECT_GE(FakeClock->SleptMs(), 100u);
  EXPECT_EQ(IICAdapter->BoardKind, bkFtdi);
  EXPECT_FALSE(IICAdapter->Ready);
  // The burn and the extension function stop at the same place.
  form.SetCurrentFile(Program.Put("x.hex", "1"));
  form.Button6->click();
  EXPECT_EQ(Calls("a:Write"), 0);
  EXPECT_TRUE(form.Button6->isEnabled());
  ftd2xx::SetBackendForTesting(nullptr);
}

struct Tone {
  unsigned Frequency;
  unsigned Milliseconds;
  std::int64_t At;  // microseconds on the fake clock
  int MemoLines;
};
std::vector<Tone> Tones;
TMainForm* Listening = nullptr;
void RecordTone(unsigned frequency, unsigned milliseconds) {
  Tones.push_back({frequency, milliseconds, Clock().MonotonicMicros(),
                   Listening != nullptr ? Listening->Memo1->Lines()->Count() : -1});
}

// The sounds come first, the line after them.
TEST_F(CommandTest, TonesComeBeforeTheLine) {
  InstallFake();
  WriteSettings("[CUSTOM]\nSPEAK_ON=1\n");
  TMainForm& form = Open();
  Listening = &form;
  Tones.clear();
  SetBeepSinkForTesting(RecordTone);
  FakePluginResult() = false;
  form.Button5->click();
  ASSERT_EQ(Tones.size(), 2u);
  EXPECT_EQ(Tones[0].Frequency, 1000u);
  EXPECT_EQ(Tones[0].Milliseconds, 300u);
  EXPECT_EQ(Tones[1].Frequency, 1000u);
  EXPECT_EQ(Tones[1].Milliseconds, 300u);
  EXPECT_EQ(Tones[1].At - Tones[0].At, 500'000) << "300 ms of tone, then a 200 ms pause";
  EXPECT_EQ(Tones[1].MemoLines, 0);
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Fail"}));
  Tones.clear();
  FakePluginResult() = true;
  form.Button5->click();
  ASSERT_EQ(Tones.size(), 1u);
  EXPECT_EQ(Tones[0].Frequency, 2000u);
  EXPECT_EQ(Tones[0].Milliseconds, 100u);
  EXPECT_EQ(Tones[0].MemoLines, 0);
  SetBeepSinkForTesting(nullptr);
  Listening = nullptr;
}

TEST_F(CommandTest, NoTonesUnlessAskedFor) {
  InstallFake();
  TMainForm& form = Open();
  Tones.clear();
  SetBeepSinkForTesting(RecordTone);
  form.Button5->click();
  SetBeepSinkForTesting(nullptr);
  EXPECT_TRUE(Tones.empty());
}

// A burn that throws ends in the error box with no "Success", and the window
// is given back: its controls work again and it can be closed.
TEST_F(CommandTest, ABurnThatThrowsGivesTheWindowBack) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(file);
  FakePluginHook() = [](const std::string&) { throw std::runtime_error("board gone"); };
  form.Button6->click();
  FakePluginHook() = nullptr;
  EXPECT_EQ(TErrorBoxes::Shown(), (std::vector<std::string>{"board gone"}));
  EXPECT_TRUE(Lines(form.Memo1->Lines()).empty());
  EXPECT_FALSE(form.Busy());
  EXPECT_TRUE(form.Button6->isEnabled());
  EXPECT_TRUE(form.GroupBox1->isEnabled());
  EXPECT_EQ(Application->Title(), "Zyr Zorfel Tools");
  EXPECT_TRUE(form.close());
  EXPECT_EQ(DllManager, nullptr);
}

// A close asked for during a burn waits for the burn; then it saves the
// settings and lets the plug-in go.
TEST_F(CommandTest, ACloseDuringABurnIsCarriedOutAfterIt) {
  InstallFake();
  const std::string file = Program.Put("image.hex", "x");
  TMainForm& form = Open();
  form.show();
  form.SetCurrentFile(file);
  bool closedDuring = true;
  bool pluginThereAfterClose = false;
  FakePluginHook() = [&](const std::string&) {
    closedDuring = form.close();
    Application->ProcessMessages();
    pluginThereAfterClose = DllManager != nullptr && IICAdapter != nullptr;
  };
  form.Button6->click();
  EXPECT_FALSE(closedDuring);
  EXPECT_TRUE(pluginThereAfterClose);
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Success"}));
  EXPECT_TRUE(Settle([] { return DllManager == nullptr; })) << "closed once the burn returned";
  EXPECT_FALSE(form.isVisible());
  EXPECT_NE(Settings().find("LAST_FILE=" + file), std::string::npos);
}

// Files handed over by other copies: made current and burned before the
// message returns while the window is idle; during a burn they wait for it
// and are then burned one at a time, each once, in the order they came.
TEST_F(CommandTest, HandOffsAreBurnedAtOnceOrAfterTheRunningBurnInTheirOrder) {
  TSessionDir session;
  InstallFake();
  const std::string first = Program.Put("first.hex", "1");
  const std::string second = Program.Put("second one.hex", "2");
  const std::string third = Program.Put("third.hex", "3");
  TMainForm& form = Open();
  form.show();
  QCoreApplication::processEvents();  // the window has started
  Clipboard()->SetAsText(first);
  form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
  EXPECT_EQ(form.CurrentFile, first);
  EXPECT_EQ(form.RecentFiles->Get(form.RecentFiles->Count() - 1), first);
  EXPECT_EQ(Calls("a:Write " + first), 1);
  int depth = 0, deepest = 0;
  FakePluginHook() = [&](const std::string&) {
    deepest = std::max(deepest, ++depth);
    if (depth == 1 && Calls("a:Write") == 2) {
      for (const std::string& file : {second, third}) {
        Clipboard()->SetAsText(file);
        form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
      }
      EXPECT_EQ(form.CurrentFile, first) << "the running burn's file stays current";
    }
    --depth;
  };
  form.Button6->click();
  EXPECT_EQ(deepest, 1);
  EXPECT_TRUE(Settle([&] { return Calls("a:Write") == 4; }));
  QTest::qWait(20);
  EXPECT_EQ(Writes(), (std::vector<std::string>{first, first, second, third}));
  EXPECT_EQ(form.CurrentFile, third);
  // Nothing on the clipboard: nothing happens, and the sender is not told
  // that a file was burned.
  Clipboard()->Clear();
  EXPECT_EQ(form.SendMessage(WM_OPEN_HANDOFF, 0, 0), HandOffNoName);
  EXPECT_EQ(Calls("a:Write"), 4);
}

// The command line's own file is the first: files handed over while the
// window was starting are burned after it.
TEST_F(CommandTest, HandOffsWhileTheWindowStartsFollowTheCommandLinesFile) {
  TSessionDir session;
  InstallFake();
  const std::string own = Program.Put("own.hex", "1");
  const std::string handed = Program.Put("handed.hex", "2");
  std::string program = "Zorfel";
  char* argv[] = {program.data(), const_cast<char*>(own.c_str()), nullptr};
  TMainForm::SetCommandLine(2, argv);
  TMainForm& form = Open();
  Clipboard()->SetAsText(handed);
  form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
  EXPECT_EQ(Calls("a:Write"), 0) << "nothing burns before the window shows";
  form.show();
  Settle([&] { return Calls("a:Write") == 2; });
  TMainForm::SetCommandLine(1, argv);
  EXPECT_EQ(Writes(), (std::vector<std::string>{own, handed}));
}

// A close asked for while files wait goes first: they are not burned (their
// senders are told so and end); a file handed to the closed window is
// answered the same way.
TEST_F(CommandTest, HandOffsStillWaitingWhenTheWindowClosesAreNotBurned) {
  TSessionDir session;
  InstallFake();
  const std::string file = Program.Put("image.hex", "1");
  const std::string waiting = Program.Put("waiting.hex", "2");
  TMainForm& form = Open();
  form.show();
  QCoreApplication::processEvents();
  form.SetCurrentFile(file);
  FakePluginHook() = [&](const std::string&) {
    Clipboard()->SetAsText(waiting);
    form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
    form.close();
  };
  form.Button6->click();
  FakePluginHook() = nullptr;
  EXPECT_TRUE(Settle([] { return DllManager == nullptr; }));
  QTest::qWait(20);
  EXPECT_EQ(Writes(), std::vector<std::string>{file});
  EXPECT_NE(Settings().find("LAST_FILE=" + file), std::string::npos);
  Clipboard()->SetAsText(waiting);
  EXPECT_EQ(form.SendMessage(WM_OPEN_HANDOFF, 0, 0), HandOffClosed);
  EXPECT_EQ(Writes(), std::vector<std::string>{file});
}

// A close that the settings file refuses leaves the window as it was: a file
// handed over during the burn before it is burned all the same.
TEST_F(CommandTest, AFileWaitingBehindARefusedCloseIsBurned) {
  TSessionDir session;
  InstallFake();
  const std::string file = Program.Put("image.hex", "1");
  const std::string waiting = Program.Put("waiting.hex", "2");
  WriteSettings("[APP]\n");
  TMainForm& form = Open();
  form.show();
  QCoreApplication::processEvents();
  form.SetCurrentFile(file);
  ::chmod((Program.Path + "/Zorfel.ini").c_str(), 0444);
  bool first = true;
  FakePluginHook() = [&](const std::string&) {
    if (!first) return;
    first = false;
    Clipboard()->SetAsText(waiting);
    form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
    form.close();
  };
  form.Button6->click();
  EXPECT_TRUE(Settle([&] { return Writes().size() == 2; }));
  EXPECT_EQ(TErrorBoxes::Shown(),
            (std::vector<std::string>{"Unable to write to " + Program.Path + "/Zorfel.ini"}));
  EXPECT_EQ(Writes(), (std::vector<std::string>{file, waiting}));
  EXPECT_TRUE(form.isVisible());
  ::chmod((Program.Path + "/Zorfel.ini").c_str(), 0644);
}

TEST_F(CommandTest, AHandOffWhileTheClipboardIsHeldShowsTheError) {
  InstallFake();
  TMainForm& form = Open();
  form.CurrentFile = "unchanged";
  TClipboard other;
  Clipboard()->SetAsText(Program.Put("x.hex", "1"));
  other.Open();
  form.SendMessage(WM_OPEN_HANDOFF, 0, 0);
  other.Close();
  EXPECT_EQ(TErrorBoxes::Shown(), (std::vector<std::string>{"Cannot open clipboard"}));
  EXPECT_EQ(form.CurrentFile, "unchanged");
  EXPECT_EQ(Calls("a:Write"), 0);
}

// A file on the command line, given as two arguments split at its blank, is
// put together again and burned once the window shows.
TEST_F(CommandTest, TheCommandLinesFileIsBurnedWhenTheWindowShows) {
  InstallFake();
  const std::string file = Program.Put("My Files/a.hex", "x");
  const std::string head = Program.Path + "/My";
  std::string program = "Zorfel", tail = "Files/a.hex";
  char* argv[] = {program.data(), const_cast<char*>(head.c_str()), tail.data(), nullptr};
  TMainForm::SetCommandLine(3, argv);
  TMainForm& form = Open();
  EXPECT_EQ(Calls("a:Write"), 0);
  form.show();
  Settle([&] { return Calls("a:Write") > 0; });
  TMainForm::SetCommandLine(1, argv);
  EXPECT_EQ(form.CurrentFile, file);
  EXPECT_EQ(Calls("a:Write " + file), 1);
  form.hide();
  form.show();
  QTest::qWait(20);
  EXPECT_EQ(Calls("a:Write"), 1) << "only the first show opens the command line's file";
}

// The CyUSB board's plugging reaches its frame through the window at any
// time, also during a burn; with no adapter the notice goes nowhere.
TEST_F(CommandTest, DeviceChangesReachTheCyUsbAdapterAlsoDuringABurn) {
  InstallFake();
  InstallCyUsbDriver();
  WriteSettings("[APP]\nISPBOARD=1\n");
  TMainForm& form = Open();
  ASSERT_EQ(IICAdapter->BoardKind, bkCyUsb);
  ASSERT_NE(SetCyUsbFrame, nullptr);
  EXPECT_EQ(SetCyUsbFrame->Label1->text().toStdString(), "");
  form.SetCurrentFile(Program.Put("x.hex", "1"));
  std::string during;
  FakePluginHook() = [&](const std::string&) {
    cyusb::SimUnplug(cyusb::SimWorldBoard());
    Application->ProcessMessages();
    during = SetCyUsbFrame->Label1->text().toStdString();
  };
  form.Button6->click();
  EXPECT_EQ(during, "Not found cyusb device.");
  FakePluginHook() = nullptr;
  cyusb::SimPlug(cyusb::SimWorldBoard());
  Application->ProcessMessages();
  Application->ProcessMessages();
  EXPECT_EQ(SetCyUsbFrame->Label1->text().toStdString(), "");
  ASSERT_TRUE(CloseWindow());
  ASSERT_EQ(IICAdapter, nullptr);
  TMessage notice{WM_DEVICECHANGE, 0x8000, 0, 0};
  form.Dispatch(notice);
}

// ---------------------------------------------------------------------------
// Real burns: the build's plug-ins into the simulated chips.

class Mtv512BurnTest : public MainWindowTest {
 protected:
  Mtv512BurnTest() : MainWindowTest("mtv512") {}
  ScopedFakeClock FakeClock;
};

TEST_F(Mtv512BurnTest, HexBurnsIntoTheChipAndFaultsEndInFail) {
  InstallPlugins();
  WriteSettings("[APP]\nPARALLEL_IIC_DELAY=0\n");
  TMainForm& form = Open();
  ASSERT_EQ(form.ComboBox1->currentText().toStdString(), "MTV512");
  const burntest::Bytes image = burntest::RandomImage(7, 0x1234);
  form.SetCurrentFile(Program.Put("image.hex", burntest::HexText(image)));
  form.Button6->click();
  sim::Mtv512Model& chip = *Sim.World()->Mtv512();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.Flash().begin()));
  EXPECT_TRUE(std::all_of(chip.Flash().begin() + image.size(), chip.Flash().end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  chip.Faults.WrongStatus = true;
  form.Button6->click();
  const std::vector<std::string> memo = Lines(form.Memo1->Lines());
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(std::count(memo.begin(), memo.end(), "Success"), 1) << "two burns, two results";
  EXPECT_EQ(memo.back(), "Fail");
  chip.Faults.WrongStatus = false;
  // Erase and reset clear the memo before their own line.
  form.Button4->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()).back(), "Success");
  EXPECT_TRUE(burntest::AllErased(chip.Flash()));
  form.Button5->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Reset...", "Success"}))
      << "the plug-in's own line, then the result";
}

// A named pipe that nobody writes into, as the image: the burn ends in
// "Fail" instead of waiting on the pipe for good, and the window answers.
TEST_F(Mtv512BurnTest, ANamedPipeAsTheImageFailsAndTheWindowGoesOn) {
  InstallPlugins();
  WriteSettings("[APP]\nPARALLEL_IIC_DELAY=0\n");
  TMainForm& form = Open();
  ASSERT_EQ(form.ComboBox1->currentText().toStdString(), "MTV512");
  for (const char* name : {"pipe.hex", "pipe.bin", "pipe.brn"}) {
    SCOPED_TRACE(name);
    form.SetCurrentFile(Program.Pipe(name));
    form.Button6->click();
    EXPECT_EQ(Lines(form.Memo1->Lines()).back(), "Fail");
    EXPECT_TRUE(form.Button6->isEnabled());
  }
  const burntest::Bytes image = burntest::RandomImage(3, 0x400);
  form.SetCurrentFile(Program.Put("image.hex", burntest::HexText(image)));
  form.Button6->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()).back(), "Success");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Sim.World()->Mtv512()->Flash().begin()));
}

class Rtd2120BurnTest : public MainWindowTest {
 protected:
  Rtd2120BurnTest() : MainWindowTest("rtd2120") {}
  void SetUp() override {
    MainWindowTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (Program.Path + "/cache").c_str(), 1);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ::unsetenv("XDG_CACHE_HOME");
  }
  ScopedFakeClock FakeClock;
};

TEST_F(Rtd2120BurnTest, BrnBurnsBothBanks) {
  InstallPlugins();
  WriteSettings("[APP]\nLAST_ISP=1\nPARALLEL_IIC_DELAY=0\n");
  TMainForm& form = Open();
  ASSERT_EQ(DllManager->CurrentIndex, 1);
  burntest::Bytes bank0 = burntest::RandomImage(1, 0x10000);
  burntest::Bytes bank1(0x10000, 0xFF);
  const burntest::Bytes data1 = burntest::RandomImage(2, 0x7400);
  std::copy(data1.begin(), data1.end(), bank1.begin());
  form.SetCurrentFile(burntest::PutBrn(Program.Path, bank0, bank1));
  form.Button6->click();
  EXPECT_EQ(Lines(form.Memo1->Lines()), (std::vector<std::string>{"Success"}));
  // The plug-in's last progress comes after its last page, when the burn is
  // over: the panel shows it, the title is the plain one.
  EXPECT_EQ(form.StatusBar1->PanelText(1).rfind("100% ", 0), 0u);
  EXPECT_EQ(Application->Title(), "Zyr Zorfel Tools");
  burntest::ExpectBrnBurnLanded(burntest::ReadFile(Program.Path + "/cache/Zorfel/1.bin"),
                                *Sim.World()->Rtd2120(), bank0, bank1);
}

}  // namespace
