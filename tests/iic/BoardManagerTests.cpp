// The board manager over the simulated world's boards, driven as the main
// window drives it: detection with and without the CyUSB driver file, the
// selections and what they keep or rebuild, the setup panel, the board list,
// indexes off the list, the frames saving their speed on every path that
// frees an adapter, the CyUSB frame following its board's plugging
// through the main window's device changes, and the parallel port held only
// while its board is selected.
#include "Iicunitmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoardWorld.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "FakePortSystem.h"
#include "Ftdiiic.h"
#include "Setcyusbfrm.h"
#include "Setftdifrm.h"
#include "Setprintiofrm.h"

// Under LeakSanitizer (for the whole test program): fontconfig keeps its
// configuration for the life of the process, which a frame that measures its
// labels' text loads.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

constexpr int ParallelIndex = 0, CyUsbIndex = 1, FtdiIndex = 2;

std::vector<std::string> Names(const TIICDeviceManager& m) {
  std::vector<std::string> names;
  for (int i = 0; i < m.BoardNames->Count(); ++i) names.push_back(m.BoardNames->Get(i));
  return names;
}

std::vector<int> Kinds(const TIICDeviceManager& m) {
  return std::vector<int>(m.BoardKinds, m.BoardKinds + m.BoardCount());
}

bool NoFrame() {
  return SetPrintIOFrame == nullptr && SetCyUsbFrame == nullptr && FTDISetupFrame == nullptr;
}

class BoardManager : public ::testing::Test {
 protected:
  explicit BoardManager(bool cyUsbDriver = true) : World(cyUsbDriver) {}
  // The main window's construction, then its settings load with `index`.
  std::unique_ptr<TIICDeviceManager> Started(int index) {
    auto m = std::make_unique<TIICDeviceManager>();
    m->SetMainForm(&World.Window);
    m->DetectBoards();
    m->SelectBoard(index);
    m->SetGroupBox(World.Window.GroupBox1);
    m->SetComboBox(World.Window.ComboBox2);
    return m;
  }
  TBoardWorld World;
};

class BoardManagerWithoutCyUsbDriver : public BoardManager {
 protected:
  BoardManagerWithoutCyUsbDriver() : BoardManager(false) {}
};

TEST_F(BoardManager, DetectionListsEveryBoardAndLeavesNoAdapter) {
  TIICDeviceManager m;
  EXPECT_EQ(m.ItemIndex, -1);
  EXPECT_EQ(m.LptBaseAddress, 0x378);
  EXPECT_EQ(m.BoardCount(), 0);
  m.SetMainForm(&World.Window);
  m.DetectBoards();
  EXPECT_EQ(Names(m),
            (std::vector<std::string>{"Parallel Isp Board", "CyUsb Isp Board", "FTDI Isp Board"}));
  EXPECT_EQ(Kinds(m), (std::vector<int>{bkParallel, bkCyUsb, bkFtdi}));
  EXPECT_EQ(IICAdapter, nullptr);
  EXPECT_EQ(m.ItemIndex, -1);
  EXPECT_EQ(m.SetupPanel, nullptr);
}

TEST_F(BoardManagerWithoutCyUsbDriver, DetectionListsNoCyUsbBoard) {
  TIICDeviceManager m;
  m.DetectBoards();
  EXPECT_EQ(Names(m), (std::vector<std::string>{"Parallel Isp Board", "FTDI Isp Board"}));
  EXPECT_EQ(Kinds(m), (std::vector<int>{bkParallel, bkFtdi}));
  m.SelectBoard(1);
  EXPECT_EQ(IICAdapter->BoardKind, bkFtdi);
}

// The main window's order: a board selected before the group box exists
// gets its adapter only; the group box then shows its frame in the panel,
// and the list is filled without a word to anyone listening to it.
TEST_F(BoardManager, FirstSelectionBeforeTheGroupBox) {
  QSignalSpy activated(World.Window.ComboBox2, &QComboBox::activated);
  QSignalSpy changed(World.Window.ComboBox2, &QComboBox::currentIndexChanged);
  World.Window.ComboBox2->addItem("left over");
  changed.clear();

  TIICDeviceManager m;
  m.SetMainForm(&World.Window);
  m.DetectBoards();
  m.SelectBoard(ParallelIndex);
  ASSERT_NE(IICAdapter, nullptr);
  EXPECT_EQ(IICAdapter->BoardKind, bkParallel);
  EXPECT_EQ(m.SetupPanel, nullptr);
  EXPECT_TRUE(NoFrame());

  m.SetGroupBox(World.Window.GroupBox1);
  ASSERT_NE(m.SetupPanel, nullptr);
  EXPECT_EQ(m.SetupPanel->Name(), "SetupPanel");
  EXPECT_EQ(m.SetupPanel->Caption(), "Opon setup frame success.");
  EXPECT_EQ(m.SetupPanel->geometry(), QRect(6, 72, 425 - 12, 72));
  EXPECT_EQ(m.SetupPanel->parentWidget(), World.Window.GroupBox1);
  ASSERT_NE(SetPrintIOFrame, nullptr);
  EXPECT_EQ(SetPrintIOFrame->parentWidget(), m.SetupPanel);
  EXPECT_EQ(SetPrintIOFrame->geometry(), m.SetupPanel->contentsRect())
      << "the frame fills the panel";
  EXPECT_EQ(SetPrintIOFrame->Adapter, IICAdapter);
  EXPECT_EQ(SetPrintIOFrame->objectName(), "SetPrintIOFrame");

  m.SetComboBox(World.Window.ComboBox2);
  EXPECT_EQ(m.ComboBox, World.Window.ComboBox2);
  ASSERT_EQ(World.Window.ComboBox2->count(), 3);
  EXPECT_EQ(World.Window.ComboBox2->itemText(2), "FTDI Isp Board");
  EXPECT_EQ(World.Window.ComboBox2->currentIndex(), ParallelIndex);
  EXPECT_EQ(activated.count(), 0);
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(BoardManager, SameKindKeepsEverythingReselectRebuildsAndReadsBack) {
  auto m = Started(FtdiIndex);
  auto* adapter = static_cast<TFtdiIIC_Base*>(IICAdapter);
  ASSERT_EQ(adapter->BoardKind, bkFtdi);
  ASSERT_TRUE(adapter->Ready);
  const ftd2xx::Handle device = adapter->Handle;
  QPointer<TFTDISetupFrame> frame = FTDISetupFrame;
  QPointer<TPanel> panel = m->SetupPanel;
  frame->TrackBar1->SetPosition(29);
  adapter->LastStatus = -77;  // marks this very object

  m->SelectBoard(FtdiIndex);
  EXPECT_EQ(IICAdapter, adapter);
  EXPECT_EQ(adapter->LastStatus, -77);
  EXPECT_EQ(adapter->Handle, device);
  EXPECT_EQ(FTDISetupFrame, frame.data());
  EXPECT_EQ(frame->TrackBar1->Position(), 29);
  EXPECT_EQ(World.Stored("FTDI_IIC_DELAY"), -999) << "nothing saved while the frame stays";

  m->ReselectBoard(FtdiIndex);
  EXPECT_TRUE(frame.isNull());
  EXPECT_TRUE(panel.isNull());
  EXPECT_EQ(World.Stored("FTDI_IIC_DELAY"), 29);
  auto* fresh = static_cast<TFtdiIIC_Base*>(IICAdapter);
  ASSERT_EQ(fresh->BoardKind, bkFtdi);
  EXPECT_EQ(fresh->LastStatus, 0);
  EXPECT_TRUE(fresh->Ready) << "the device was closed before it was opened again";
  ASSERT_NE(FTDISetupFrame, nullptr);
  EXPECT_EQ(FTDISetupFrame->Adapter, fresh);
  EXPECT_EQ(FTDISetupFrame->TrackBar1->Position(), 29);
  EXPECT_EQ(fresh->Delay, 29);
  EXPECT_EQ(m->ItemIndex, FtdiIndex);
}

TEST_F(BoardManager, NoBoardSelected) {
  auto m = Started(-1);
  ASSERT_NE(IICAdapter, nullptr);
  EXPECT_EQ(IICAdapter->BoardKind, bkNone);
  EXPECT_FALSE(IICAdapter->Available);
  EXPECT_EQ(m->SetupPanel, nullptr);
  EXPECT_EQ(World.Window.ComboBox2->currentIndex(), -1);
  TIICBase* bare = IICAdapter;
  bare->Delay = 77;  // marks this very object
  m->SelectBoard(-1);
  EXPECT_EQ(IICAdapter, bare);
  EXPECT_EQ(bare->Delay, 77);

  m->SelectBoard(CyUsbIndex);
  ASSERT_NE(SetCyUsbFrame, nullptr);
  SetCyUsbFrame->TrackBar1->SetPosition(20);
  m->SelectBoard(-1);
  EXPECT_EQ(m->ItemIndex, -1);
  EXPECT_EQ(IICAdapter->BoardKind, bkNone);
  EXPECT_EQ(m->SetupPanel, nullptr);
  EXPECT_TRUE(NoFrame());
  EXPECT_EQ(World.Stored("CY_IIC_DELAY"), 20);

  // A group box handed over with nothing selected shows nothing.
  m->SetGroupBox(World.Window.GroupBox1);
  EXPECT_EQ(m->SetupPanel, nullptr);
}

// An index off the list is taken as "no board": it is kept as given, the
// adapter is a bare one, no frame is shown and nothing reads beyond the
// list's kinds.
TEST_F(BoardManagerWithoutCyUsbDriver, IndexesOffTheList) {
  auto m = Started(ParallelIndex);
  ASSERT_EQ(m->BoardCount(), 2);
  const std::vector<std::function<void(int)>> selections = {[&](int i) { m->SelectBoard(i); },
                                                            [&](int i) { m->ReselectBoard(i); }};
  for (const auto& select : selections) {
    for (int index : {2, 3, 100, -2, -1000}) {
      SCOPED_TRACE(index);
      select(ParallelIndex);
      ASSERT_NE(SetPrintIOFrame, nullptr);
      select(index);
      EXPECT_EQ(m->ItemIndex, index);
      EXPECT_EQ(IICAdapter->BoardKind, bkNone);
      EXPECT_EQ(m->SetupPanel, nullptr);
      EXPECT_TRUE(NoFrame());
      m->SetGroupBox(World.Window.GroupBox1);
      m->ShowSetupFrame(index);
      EXPECT_EQ(m->SetupPanel, nullptr);
      m->SetComboBox(World.Window.ComboBox2);
      EXPECT_EQ(World.Window.ComboBox2->currentIndex(), -1);
    }
  }
}

// Every frame there is works on the current adapter, which is of its kind.
bool FramesOnTheAdapter() {
  auto on = [](const auto* frame, TIICBoardKind kind) {
    return frame == nullptr || (frame->Adapter == IICAdapter && IICAdapter->BoardKind == kind);
  };
  return on(SetPrintIOFrame, bkParallel) && on(SetCyUsbFrame, bkCyUsb) &&
         on(FTDISetupFrame, bkFtdi);
}

// Every way of freeing the adapter takes the frame first, which saves its
// speed while the adapter is still there (the sanitizer build would see a
// frame outliving its adapter).
TEST_F(BoardManager, EveryPathThatFreesTheAdapterClosesTheFrameFirst) {
  const std::vector<std::pair<const char*, std::function<void(TIICDeviceManager&)>>> paths = {
      {"another kind", [](TIICDeviceManager& m) { m.SelectBoard(FtdiIndex); }},
      {"reselection", [](TIICDeviceManager& m) { m.ReselectBoard(CyUsbIndex); }},
      {"no board", [](TIICDeviceManager& m) { m.SelectBoard(-1); }},
      {"FreeAdapter", [](TIICDeviceManager& m) { m.FreeAdapter(); }},
      {"a creator", [](TIICDeviceManager& m) { m.CreateParallelAdapter(); }},
      {"detection", [](TIICDeviceManager& m) { m.DetectBoards(); }},
  };
  int speed = 10;
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    auto m = Started(CyUsbIndex);
    ASSERT_NE(SetCyUsbFrame, nullptr);
    SetCyUsbFrame->TrackBar1->SetPosition(++speed);
    path(*m);
    EXPECT_EQ(World.Stored("CY_IIC_DELAY"), speed);
    // Handing the group box over again shows the frame of the current
    // adapter, or none where no adapter of the selected kind is current.
    for (int again = 0; again < 2; ++again) {
      EXPECT_TRUE(FramesOnTheAdapter());
      if (IICAdapter == nullptr || IICAdapter->BoardKind == bkNone) {
        EXPECT_TRUE(NoFrame());
        EXPECT_EQ(m->SetupPanel, nullptr);
      }
      m->SetGroupBox(World.Window.GroupBox1);
    }
  }
}

TEST_F(BoardManager, DestructionSavesEveryShownFrameAndLeavesNothing) {
  auto m = Started(ParallelIndex);
  SetPrintIOFrame->TrackBar1->SetPosition(7);
  m->SelectBoard(CyUsbIndex);
  SetCyUsbFrame->TrackBar1->SetPosition(8);
  m->SelectBoard(FtdiIndex);
  FTDISetupFrame->TrackBar1->SetPosition(30);
  m.reset();
  EXPECT_EQ(IICAdapter, nullptr);
  EXPECT_TRUE(NoFrame());
  EXPECT_EQ(World.Window.GroupBox1->findChild<TPanel*>(), nullptr);
  EXPECT_EQ(World.Stored("PARALLEL_IIC_DELAY"), 7);
  EXPECT_EQ(World.Stored("CY_IIC_DELAY"), 8);
  EXPECT_EQ(World.Stored("FTDI_IIC_DELAY"), 30);
}

// A refused write while a frame goes shows the error box; the board change,
// and the manager's destruction, go on.
TEST_F(BoardManager, RefusedWritesStopNothing) {
  World.PutSettings("[APP]\nPARALLEL_IIC_DELAY=5\n");
  auto m = Started(ParallelIndex);
  ASSERT_EQ(chmod(World.SettingsPath().c_str(), 0444), 0);
  TErrorBoxes boxes;
  const std::string refused = "Unable to write to " + World.SettingsPath();
  m->SelectBoard(FtdiIndex);
  EXPECT_EQ(TErrorBoxes::Shown(), std::vector<std::string>{refused});
  EXPECT_EQ(IICAdapter->BoardKind, bkFtdi);
  ASSERT_NE(FTDISetupFrame, nullptr);
  m.reset();
  EXPECT_EQ(TErrorBoxes::Shown(), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(IICAdapter, nullptr);
  EXPECT_TRUE(NoFrame());
  chmod(World.SettingsPath().c_str(), 0644);
  EXPECT_EQ(World.Settings(), "[APP]\nPARALLEL_IIC_DELAY=5\n");
}

// The whole road of a plugging: the driver's notice is posted to the window
// (here the stand-in for the main window, whose dispatch does as the main
// window's does), which hands it to the CyUSB adapter, whose attach and
// detach events set the frame's label.
TEST_F(BoardManager, CyUsbFrameFollowsItsBoard) {
  sim::CyUsbBoard* board = cyusb::SimWorldBoard();
  ASSERT_NE(board, nullptr);
  cyusb::SimUnplug(board);
  World.PutSettings("[APP]\nCY_IIC_DELAY=12\n");
  auto m = Started(CyUsbIndex);
  ASSERT_NE(SetCyUsbFrame, nullptr);
  QLabel* state = SetCyUsbFrame->Label1;
  EXPECT_FALSE(IICAdapter->Ready);
  EXPECT_EQ(state->text(), "Not found cyusb device.");

  cyusb::SimPlug(board);
  EXPECT_EQ(state->text(), "Not found cyusb device.") << "notices are posted, not sent";
  Application->ProcessMessages();
  EXPECT_TRUE(IICAdapter->Ready);
  EXPECT_EQ(state->text(), "");
  EXPECT_EQ(board->Delay(), 12) << "the speed reaches the board as it arrives";

  World.Window.Received.clear();
  cyusb::SimUnplug(board);
  Application->ProcessMessages();
  ASSERT_FALSE(World.Window.Received.empty());
  EXPECT_EQ(World.Window.Received.front().Msg, WM_DEVICECHANGE);
  EXPECT_FALSE(IICAdapter->Ready);
  EXPECT_EQ(state->text(), "Not found cyusb device.");

  cyusb::SimPlug(board);
  Application->ProcessMessages();
  EXPECT_EQ(state->text(), "");
  m.reset();
  EXPECT_EQ(World.Stored("CY_IIC_DELAY"), 12);
}

// Without the simulation the real driver libraries answer; with no board at
// the machine the list still offers every board and each selection builds
// its adapter and frame.
TEST(BoardManagerOnRealBackends, BoardsAreOfferedWithoutTheirHardware) {
  TBoardWorld world(true, "");
  // No parallel port of the machine is touched: none is found under the
  // scratch folder, and direct port access is off.
  PortIoResetForTesting(world.Folder.Path.c_str(), 0);
  {
    TIICDeviceManager m;
    m.SetMainForm(&world.Window);
    m.DetectBoards();
    EXPECT_EQ(Kinds(m), (std::vector<int>{bkParallel, bkCyUsb, bkFtdi}));
    m.SetGroupBox(world.Window.GroupBox1);
    for (int index : {ParallelIndex, CyUsbIndex, FtdiIndex}) {
      m.SelectBoard(index);
      EXPECT_EQ(IICAdapter->BoardKind, m.BoardKinds[index]);
      EXPECT_NE(m.SetupPanel, nullptr);
      EXPECT_TRUE(FramesOnTheAdapter());
    }
  }
  PortIoResetForTesting(nullptr, 0);
}

// The parallel port is the parallel board's only while that board is
// selected: detection and the selection of another board give it back, its
// closing writes done, so the printer driver and other ppdev programs have
// it meanwhile. A port busy at one selection is tried again at the next.
TEST(BoardManagerOnRealBackends, ParallelPortIsHeldOnlyWhileItsBoardIsSelected) {
  TBoardWorld world(false, "");
  TFakePortRoot root;
  root.AddPort(0, 0x378);
  TFakePortSystem system(root.Path);
  const PortIoSystemCalls calls = system.Calls(60000);
  PortIoSetSystemForTesting(&calls);
  PortIoResetForTesting(root.Path.c_str(), 0);
  constexpr int Parallel = 0, Ftdi = 1;
  const std::vector<std::string> opened = {"open parport0", "claim",   "mode compat",
                                           "datadir 0",     "data 7F", "control F",
                                           "control F",     "data 5F", "data 5F"};
  const std::vector<std::string> closed = {"control D", "data 5F", "control D", "release", "close"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  {
    TIICDeviceManager m;
    m.DetectBoards();
    ASSERT_EQ(Kinds(m), (std::vector<int>{bkParallel, bkFtdi}));
    EXPECT_EQ(system.Calls(), join(opened, closed));

    // Another program takes the port: the selection finds it busy at once,
    // without a claim that would sleep until that program lets go.
    TFakePortSystem other(root.Path);
    const int held = other.Take(root.Path / "dev/parport0");
    ASSERT_GE(held, 0);
    std::size_t before = system.Calls().size();
    testing::internal::CaptureStderr();
    m.SelectBoard(Parallel);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("busy"), std::string::npos) << err;
    EXPECT_EQ(system.CallsSince(before), (std::vector<std::string>{"open parport0", "close"}));
    other.Close(held);

    m.SelectBoard(Ftdi);
    before = system.Calls().size();
    m.SelectBoard(Parallel);
    EXPECT_EQ(system.CallsSince(before), opened);
    before = system.Calls().size();
    m.SelectBoard(Ftdi);
    EXPECT_EQ(system.CallsSince(before), closed);
  }
  PortIoResetForTesting(nullptr, 0);
  PortIoSetSystemForTesting(nullptr);
}

}  // namespace
