// The three board setup frames on adapters of the simulated world: what a
// stored speed leaves on the bar, in the adapter and in the labels, what is
// written back when the frame goes, the texts built at run time, the user's
// work on the bar reaching the adapter, and a refused write while a frame
// goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLocale>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "BoardWorld.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "Extctrls.h"
#include "Ftdiiic.h"
#include "Iicunitmanager.h"
#include "Paralleliic.h"
#include "Setcyusbfrm.h"
#include "Setftdifrm.h"
#include "Setprintiofrm.h"
#include "TrackBarDriver.h"

namespace {

enum class TBoard { Parallel, CyUsb, Ftdi };

const char* KeyOf(TBoard board) {
  switch (board) {
    case TBoard::Parallel:
      return "PARALLEL_IIC_DELAY";
    case TBoard::CyUsb:
      return "CY_IIC_DELAY";
    case TBoard::Ftdi:
      return "FTDI_IIC_DELAY";
  }
  return "";
}

// One frame of a kind on its own adapter, in a setup panel as the board
// manager builds it. The frame goes first, then the adapter.
class TFrameOnAdapter {
 public:
  TFrameOnAdapter(TBoard board, TBoardWorld& world, std::int32_t portBase = 0x378)
      : Panel(new TPanel()) {
    Panel->resize(413, 72);
    switch (board) {
      case TBoard::Parallel: {
        auto* adapter = new TParallel_IIC_Base(portBase);
        Adapter.reset(adapter);
        auto* frame = new TSetPrintIOFrame(Panel.get(), adapter);
        Frame = frame;
        Bar = frame->TrackBar1;
        ValueLabel = frame->Label3;
        OtherLabel = frame->Label4;
        break;
      }
      case TBoard::CyUsb: {
        auto* adapter = new TCyUsbIIC_Base(&world.Window);
        Adapter.reset(adapter);
        Cy = adapter;
        if (sim::CyUsbBoard* board = cyusb::SimWorldBoard()) board->ClearCommands();
        auto* frame = new TSetCyUsbFrame(Panel.get(), adapter);
        Frame = frame;
        Bar = frame->TrackBar1;
        ValueLabel = frame->Label3;
        OtherLabel = frame->Label1;
        break;
      }
      case TBoard::Ftdi: {
        auto* adapter = new TFtdiIIC_Base();
        Adapter.reset(adapter);
        auto* frame = new TFTDISetupFrame(Panel.get(), adapter);
        Frame = frame;
        Bar = frame->TrackBar1;
        ValueLabel = frame->Label4;
        OtherLabel = frame->Label3;
        break;
      }
    }
    Frame->SetParent(Panel.get());
  }
  ~TFrameOnAdapter() { Close(); }

  void Close() {
    delete Frame;
    Frame = nullptr;
  }
  std::string Value() const { return ValueLabel->text().toStdString(); }
  std::string Other() const { return OtherLabel->text().toStdString(); }

  std::unique_ptr<TIICBase> Adapter;
  TCyUsbIIC_Base* Cy = nullptr;
  std::unique_ptr<TPanel> Panel;
  TFrame* Frame = nullptr;
  TTrackBar* Bar = nullptr;
  QLabel* ValueLabel = nullptr;
  QLabel* OtherLabel = nullptr;
};

// Speed packets the world's CyUSB board received.
int SpeedPackets() {
  int n = 0;
  for (const auto& packet : cyusb::SimWorldBoard()->Commands())
    if (!packet.empty() && packet[0] == sim::CyUsbBoard::CmdSetDelay) ++n;
  return n;
}

class SetupFrame : public ::testing::Test {
 protected:
  SetupFrame() { QLocale::setDefault(QLocale::c()); }
  ~SetupFrame() override { QLocale::setDefault(QLocale::system()); }
  TBoardWorld World;
};

struct TLoadCase {
  TBoard Board;
  std::optional<std::string> Stored;  // nullopt: no settings file
  int Bar;
  int Delay;
  std::string Label;
  int SpeedSends;  // CyUSB only: speed packets the frame sent
};

TEST_F(SetupFrame, StoredSpeedOnTheBarTheAdapterAndTheLabelAndWrittenBack) {
  const TLoadCase cases[] = {
      {TBoard::Parallel, std::nullopt, 3, 3, "Parallel isp board Setting :3", 0},
      {TBoard::Parallel, "abc", 3, 3, "Parallel isp board Setting :3", 0},
      {TBoard::Parallel, "20", 20, 20, "Parallel isp board Setting :20", 0},
      {TBoard::Parallel, "60", 50, 50, "Parallel isp board Setting :50", 0},
      {TBoard::Parallel, "0", 1, 0, "Parallel isp board Setting :0", 0},
      {TBoard::Parallel, "-7", 1, -7, "Parallel isp board Setting :-7", 0},
      {TBoard::CyUsb, std::nullopt, 3, 3, "CyUSB isp board Setting :3", 2},
      {TBoard::CyUsb, "abc", 3, 3, "CyUSB isp board Setting :3", 2},
      {TBoard::CyUsb, "1", 1, 1, "CyUSB isp board Setting :1", 1},
      {TBoard::CyUsb, "20", 20, 20, "CyUSB isp board Setting :20", 2},
      {TBoard::CyUsb, "60", 50, 50, "CyUSB isp board Setting :60", 2},
      {TBoard::CyUsb, "0", 1, 0, "CyUSB isp board Setting :0", 1},
      {TBoard::Ftdi, std::nullopt, 14, 14, "Speed :400.00K", 0},
      {TBoard::Ftdi, "abc", 14, 14, "Speed :400.00K", 0},
      {TBoard::Ftdi, "5", 14, 14, "Speed :400.00K", 0},
      {TBoard::Ftdi, "29", 29, 29, "Speed :200.00K", 0},
      {TBoard::Ftdi, "250", 200, 200, "Speed :29.00K", 0},
  };
  for (const TLoadCase& c : cases) {
    SCOPED_TRACE(std::string(KeyOf(c.Board)) + " = " + c.Stored.value_or("(no file)"));
    std::remove(World.SettingsPath().c_str());
    if (c.Stored)
      World.PutSettings("[APP]\n" + std::string(KeyOf(c.Board)) + "=" + *c.Stored + "\n");
    TFrameOnAdapter frame(c.Board, World);
    EXPECT_EQ(frame.Bar->value(), c.Bar);
    EXPECT_EQ(frame.Adapter->Delay, c.Delay);
    EXPECT_EQ(frame.Value(), c.Label);
    if (c.Board == TBoard::CyUsb) {
      EXPECT_EQ(SpeedPackets(), c.SpeedSends);
      EXPECT_EQ(cyusb::SimWorldBoard()->Delay(), static_cast<std::uint16_t>(c.Delay));
    }
    frame.Close();
    EXPECT_EQ(World.Stored(KeyOf(c.Board)), c.Delay) << "written back when the frame goes";
  }
}

TEST_F(SetupFrame, TextsBuiltAtRunTime) {
  for (const auto& [base, text] :
       std::initializer_list<std::pair<int, const char*>>{{0x378, "Parallel Base Address:0x378"},
                                                          {0x278, "Parallel Base Address:0x278"},
                                                          {0x3BC, "Parallel Base Address:0x3BC"},
                                                          {0x2F, "Parallel Base Address:0x02F"}}) {
    TFrameOnAdapter frame(TBoard::Parallel, World, base);
    EXPECT_EQ(frame.Other(), text);
  }
  TFrameOnAdapter ftdi(TBoard::Ftdi, World);
  EXPECT_EQ(ftdi.Other(), "FTDI isp board Setting");
  for (const auto& [divisor, text] :
       std::initializer_list<std::pair<int, const char*>>{{14, "Speed :400.00K"},
                                                          {15, "Speed :375.00K"},
                                                          {29, "Speed :200.00K"},
                                                          {59, "Speed :100.00K"},
                                                          {100, "Speed :59.00K"},
                                                          {200, "Speed :29.00K"}}) {
    ftdi.Bar->SetPosition(divisor);
    EXPECT_EQ(ftdi.Adapter->Delay, divisor);
    EXPECT_EQ(ftdi.Value(), text);
  }
}

// The clock's decimal separator is the user's.
TEST_F(SetupFrame, FtdiSpeedUsesTheLocalesDecimalSeparator) {
  for (const auto& [locale, text] : std::initializer_list<std::pair<QLocale, const char*>>{
           {QLocale::c(), "Speed :400.00K"},
           {QLocale(QLocale::English, QLocale::UnitedStates), "Speed :400.00K"},
           {QLocale(QLocale::German, QLocale::Germany), "Speed :400,00K"},
           {QLocale(QLocale::French, QLocale::France), "Speed :400,00K"}}) {
    QLocale::setDefault(locale);
    SCOPED_TRACE(locale.name().toStdString());
    TFrameOnAdapter ftdi(TBoard::Ftdi, World);
    EXPECT_EQ(ftdi.Value(), text);
  }
}

// A drag from 14 to 29 updates the label at every step; the settings file
// learns the speed only when the frame goes.
TEST_F(SetupFrame, DraggingTheFtdiBar) {
  World.PutSettings("[APP]\nFTDI_IIC_DELAY=14\n");
  TFrameOnAdapter ftdi(TBoard::Ftdi, World);
  ftdi.Panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ftdi.Panel.get()));
  std::vector<std::string> labels;
  QObject::connect(ftdi.Bar, &TTrackBar::Change, [&] { labels.push_back(ftdi.Value()); });

  const QPoint grab = trackbar::Handle(*ftdi.Bar).center();
  QTest::mousePress(ftdi.Bar, Qt::LeftButton, {}, grab);
  for (int value : {15, 19, 24, 29}) {
    QTest::mouseMove(ftdi.Bar, trackbar::DragPoint(*ftdi.Bar, grab, 14, value));
    EXPECT_EQ(ftdi.Bar->Position(), value);
    EXPECT_EQ(ftdi.Adapter->Delay, value);
  }
  QTest::mouseRelease(ftdi.Bar, Qt::LeftButton, {}, trackbar::DragPoint(*ftdi.Bar, grab, 14, 29));
  EXPECT_EQ(labels, (std::vector<std::string>{"Speed :375.00K", "Speed :300.00K", "Speed :240.00K",
                                              "Speed :200.00K", "Speed :200.00K"}));
  EXPECT_EQ(World.Stored("FTDI_IIC_DELAY"), 14);
  ftdi.Close();
  EXPECT_EQ(World.Stored("FTDI_IIC_DELAY"), 29);
}

// Each user action on the CyUSB bar sends the speed to the board at once,
// also at the bar's end where the position stays; a move in code to where
// the bar already is sends nothing.
TEST_F(SetupFrame, EveryUserActionOnTheCyUsbBarReachesTheBoard) {
  World.PutSettings("[APP]\nCY_IIC_DELAY=1\n");
  TFrameOnAdapter cy(TBoard::CyUsb, World);
  cy.Panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(cy.Panel.get()));
  sim::CyUsbBoard* board = cyusb::SimWorldBoard();
  board->ClearCommands();
  QTest::keyClick(cy.Bar, Qt::Key_Left);
  EXPECT_EQ(SpeedPackets(), 1) << "a key at the bar's end";
  QTest::mouseClick(cy.Bar, Qt::LeftButton, {}, trackbar::Handle(*cy.Bar).center());
  EXPECT_EQ(SpeedPackets(), 2) << "a click on the handle";
  cy.Bar->SetPosition(1);
  EXPECT_EQ(SpeedPackets(), 2) << "a move in code that moves nothing";
  QTest::keyClick(cy.Bar, Qt::Key_Right);
  EXPECT_EQ(SpeedPackets(), 3);
  EXPECT_EQ(board->Delay(), 2);
  EXPECT_EQ(cy.Value(), "CyUSB isp board Setting :2");
}

// A refused write while a frame goes shows the error box and the frame goes
// all the same; the CyUSB frame still lets go of its adapter's events, so a
// later unplugging reaches no frame.
TEST_F(SetupFrame, RefusedWriteWhileTheFrameGoes) {
  for (TBoard board : {TBoard::Parallel, TBoard::CyUsb, TBoard::Ftdi}) {
    SCOPED_TRACE(KeyOf(board));
    const std::string before = "[APP]\n" + std::string(KeyOf(board)) + "=7\n";
    World.PutSettings(before);
    TFrameOnAdapter frame(board, World);
    frame.Bar->SetPosition(9);
    ASSERT_EQ(chmod(World.SettingsPath().c_str(), 0444), 0);
    {
      TErrorBoxes boxes;
      frame.Close();
      EXPECT_EQ(TErrorBoxes::Shown(),
                std::vector<std::string>{"Unable to write to " + World.SettingsPath()});
    }
    chmod(World.SettingsPath().c_str(), 0644);
    EXPECT_EQ(World.Settings(), before);
    if (frame.Cy != nullptr) {
      EXPECT_FALSE(frame.Cy->OnAttach);
      EXPECT_FALSE(frame.Cy->OnDetach);
      // The main window hands its device changes to the current adapter.
      IICAdapter = frame.Cy;
      cyusb::SimUnplug(cyusb::SimWorldBoard());
      Application->ProcessMessages();
      EXPECT_FALSE(frame.Cy->Ready);
      cyusb::SimPlug(cyusb::SimWorldBoard());
      Application->ProcessMessages();
      EXPECT_TRUE(frame.Cy->Ready);
      IICAdapter = nullptr;
    }
  }
}

}  // namespace
