/*
 * Checks the form and application layer. Posted messages, from any thread, wait in a queue until
 * ProcessMessages dispatches them in post order. ShowModal returns the modal result set while it
 * runs, or mrCancel when the form is closed. A form is moved only as far as needed to fit the
 * screen's available area. ShowException reports through a sink that can be set.
 */
#include "Forms.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "CountingForm.h"
#include "QtApp.h"
#include "Sysutils.h"

TEST(Form, PostedMessagesArriveInOrderWhenProcessed) {
  TestApp();
  TCountingForm form;
  form.PostMessage(WM_ISP_PROGRESS, 0, 0);
  // The join makes the order fixed: progress 0, then the device change, then progress 100.
  std::thread other([&] { form.PostMessage(WM_DEVICECHANGE, 0x8000, 42); });
  other.join();
  form.PostMessage(WM_ISP_PROGRESS, 100, 0);
  EXPECT_TRUE(form.Received.empty()) << "posting must not dispatch";
  Application->ProcessMessages();
  ASSERT_EQ(form.Received.size(), 3u);
  EXPECT_EQ(form.Received[1].Msg, WM_DEVICECHANGE);
  EXPECT_EQ(form.Received[1].LParam, 42);
  EXPECT_EQ(form.Progress(), (std::vector<int>{0, 100}));
}

TEST(Form, ShowModalReturnsTheModalResult) {
  TestApp();
  TForm owner;
  TForm dialog(&owner);
  dialog.SetCaption("Setup");
  dialog.SetBounds(10, 20, 300, 200);
  EXPECT_EQ(dialog.Width(), 300);
  EXPECT_EQ(dialog.Owner(), &owner);
  QTimer::singleShot(0, [&] { dialog.SetModalResult(mrOk); });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  // Close with no modal result set ends ShowModal with mrCancel.
  QTimer::singleShot(0, [&] { dialog.Close(); });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(dialog.Caption(), "Setup");
}

// A window asked to stay on the screen keeps the place it was given where
// it fits there, and otherwise moves by the least that brings it on.
TEST(Form, KeptOnTheScreenOnlyWhenItDoesNotFit) {
  TestApp();
  struct Case {
    QPoint Placed;
    QSize Size;
  };
  for (const Case& c : {Case{{250, 112}, {100, 80}}, Case{{5000, 5000}, {100, 80}},
                        Case{{-300, -300}, {100, 80}}, Case{{250, 112}, {5000, 5000}}}) {
    TForm form;
    form.setFixedSize(c.Size);
    form.move(c.Placed);
    form.KeepOnScreenWhenShown();
    form.show();
    const QRect area = form.screen()->availableGeometry();
    const QRect placed(c.Placed, form.frameGeometry().size());
    QRect expected = placed;
    // For an area from (0,0) to (1919,1079), a 100x80 window placed at (5000,5000) ends with its
    // right edge at 1919 and its bottom at 1079. A window 5000 wide ends with its left edge at 0.
    if (!area.contains(placed)) {
      // Right and bottom in, then left and top, which win for a window
      // larger than the screen.
      expected.moveRight(std::min(placed.right(), area.right()));
      expected.moveBottom(std::min(placed.bottom(), area.bottom()));
      expected.moveLeft(std::max(expected.left(), area.left()));
      expected.moveTop(std::max(expected.top(), area.top()));
    }
    EXPECT_EQ(form.frameGeometry().topLeft(), expected.topLeft())
        << c.Placed.x() << "," << c.Placed.y() << " " << c.Size.width();
  }
}

namespace {
std::string LastError;
void Record(const std::string& m) { LastError = m; }
}  // namespace

TEST(Application, ErrorBoxCanBeRecorded) {
  // ShowException hands its message to the sink installed here.
  Application->SetErrorSink(Record);
  Application->ShowException(Exception("Unable to write to /x"));
  Application->SetErrorSink(nullptr);
  EXPECT_EQ(LastError, "Unable to write to /x");
}
