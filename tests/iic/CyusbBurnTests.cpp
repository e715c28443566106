// Whole burns over the CyUSB adapter that only this adapter shows: the board
// reports each transaction's outcome, it can hang or be pulled out half way,
// and its removal reaches the adapter through the main window. The burns
// common to every adapter are in AdapterBurnTests.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "BurnRigs.h"
#include "Rtd2120Model.h"

namespace {

using namespace burntest;

class CyUsbBurn : public ::testing::Test, protected TCyUsbRig {};

// A chip that answers nothing: the board reports every transaction as
// failed and the engine's status reads keep what they held, from which no
// burn may come out as a success (AdapterBurn.Rtd2120FaultsFailTheBurn).
TEST_F(CyUsbBurn, Rtd2120ThatDoesNotAnswerFailsEveryRead) {
  Use("rtd2120");
  World->Rtd2120()->Faults.NoAnswer = true;
  std::uint8_t status = 0x40;
  EXPECT_FALSE(Adapter->IICRead(0x95, 1, &status));
  EXPECT_EQ(status, 0x40) << "a failed read leaves the buffer as it was";
}

// A board whose firmware hangs answers no command: each transfer runs into
// its 25 ms time-out and the burn fails.
TEST_F(CyUsbBurn, Rtd2120OverAHungBoardFails) {
  Use("rtd2120");
  cyusb::SimWorldBoard()->Faults.Silent = true;
  Clock->ResetSlept();
  EXPECT_FALSE(BurnRtd2120(RandomImage(5, 0x10000), RandomImage(6, 0x10000)));
  EXPECT_GE(Clock->SleptMs(), 25u);
  EXPECT_TRUE(Adapter->Ready) << "a time-out does not drop the device";
}

// The board pulled out half way: every later transaction fails, so does the
// burn, and the removal reaches the adapter through the window.
TEST_F(CyUsbBurn, Rtd2120BoardUnpluggedHalfWayFailsTheBurn) {
  Use("rtd2120");
  Form.OnProgress = [](int percent) {
    if (percent >= 50) cyusb::SimUnplug(cyusb::SimWorldBoard());
  };
  EXPECT_FALSE(BurnRtd2120(RandomImage(7, 0x10000), RandomImage(8, 0x10000)));
  Application->ProcessMessages();
  EXPECT_FALSE(Adapter->Ready);
  const std::vector<int> progress = Form.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_LT(progress.back(), 100);
}

}  // namespace
