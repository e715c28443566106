// The track bar's change event: once per user action on the bar, also when
// the bar already stands where the action would take it, and once per real
// move made in code, never for a move in code that changes nothing.
#include "Extctrls.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "QtApp.h"
#include "TrackBarDriver.h"

namespace {

class TrackBarChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestApp(); }
  TrackBarChange() {
    Bar.setRange(1, 50);
    Bar.setPageStep(1);
    Bar.setTickPosition(QSlider::TicksBelow);
    Bar.setTickInterval(1);
    Bar.resize(290, 30);
    Bar.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Bar));
    QObject::connect(&Bar, &TTrackBar::Change, [this] { Seen.push_back(Bar.Position()); });
  }
  // The positions the change events carried since the last call.
  std::vector<int> Take() {
    std::vector<int> seen;
    seen.swap(Seen);
    return seen;
  }
  void Wheel(int steps) {
    const QPointF at = Groove().center();
    QWheelEvent wheel(at, Bar.mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Bar, &wheel);
  }
  QRect Groove() const { return trackbar::Groove(Bar); }

  TTrackBar Bar;
  std::vector<int> Seen;
};

using Positions = std::vector<int>;

TEST_F(TrackBarChange, EveryKeyReportsOnceEvenAtTheEnds) {
  struct TKeyCase {
    int Start;
    Qt::Key Key;
    int Position;
  };
  const TKeyCase cases[] = {
      {1, Qt::Key_Left, 1},  {1, Qt::Key_Home, 1},     {1, Qt::Key_PageDown, 1},
      {1, Qt::Key_Right, 2}, {10, Qt::Key_PageUp, 11}, {10, Qt::Key_Left, 9},
      {10, Qt::Key_End, 50}, {50, Qt::Key_Right, 50},  {50, Qt::Key_End, 50},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.Start << ", key " << c.Key);
    Bar.SetPosition(c.Start);
    Take();
    QTest::keyClick(&Bar, c.Key);
    EXPECT_EQ(Take(), Positions{c.Position});
    EXPECT_EQ(Bar.value(), c.Position);
  }
  // Three presses against the end: three reports.
  Bar.SetPosition(1);
  Take();
  for (int i = 0; i < 3; ++i) QTest::keyClick(&Bar, Qt::Key_Left);
  EXPECT_EQ(Take(), (Positions{1, 1, 1}));
}

TEST_F(TrackBarChange, ClicksAndTheWheelReportOnce) {
  Bar.SetPosition(10);
  Take();
  const int y = Groove().center().y();
  QTest::mouseClick(&Bar, Qt::LeftButton, {}, QPoint(Groove().right() - 2, y));
  EXPECT_EQ(Take(), Positions{11}) << "a click on the channel moves one page";
  QTest::mouseClick(&Bar, Qt::LeftButton, {}, QPoint(Groove().left() + 2, y));
  EXPECT_EQ(Take(), Positions{10});
  QTest::mouseClick(&Bar, Qt::LeftButton, {}, trackbar::Handle(Bar).center());
  EXPECT_EQ(Take(), Positions{10}) << "a click on the handle moves nothing but is reported";
  QTest::mouseClick(&Bar, Qt::MiddleButton, {}, QPoint(Groove().right() - 2, y));
  EXPECT_EQ(Take(), Positions{50}) << "a click that jumps the handle";

  Wheel(1);
  EXPECT_EQ(Take(), Positions{50}) << "the wheel against the end";
  Wheel(-1);
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(TrackBarChange, ADragReportsEveryStepAndItsEnd) {
  Bar.SetPosition(10);
  Take();
  const QPoint grab = trackbar::Handle(Bar).center();
  QTest::mousePress(&Bar, Qt::LeftButton, {}, grab);
  EXPECT_EQ(Take(), Positions{}) << "taking hold of the handle is no step";
  for (int value : {12, 15, 20, 20, 19})
    QTest::mouseMove(&Bar, trackbar::DragPoint(Bar, grab, 10, value));
  QTest::mouseRelease(&Bar, Qt::LeftButton, {}, trackbar::DragPoint(Bar, grab, 10, 19));
  // A mouse move that leaves the handle on its value is no step.
  EXPECT_EQ(Take(), (Positions{12, 15, 20, 19, 19}));
  EXPECT_EQ(Bar.value(), 19);
}

TEST_F(TrackBarChange, AMoveInCodeReportsOnlyARealMove) {
  Bar.SetPosition(1);
  EXPECT_EQ(Take(), Positions{});
  Bar.SetPosition(20);
  EXPECT_EQ(Take(), Positions{20});
  Bar.SetPosition(20);
  Bar.SetPosition(70);
  EXPECT_EQ(Take(), Positions{50}) << "clamped to the range";
  Bar.SetPosition(80);
  Bar.SetPosition(50);
  EXPECT_EQ(Take(), Positions{});
  Bar.SetPosition(-3);
  EXPECT_EQ(Take(), Positions{1});
  // After a user's action the bar is where it was reported: the same value
  // in code is no move.
  QTest::keyClick(&Bar, Qt::Key_Right);
  Bar.SetPosition(2);
  EXPECT_EQ(Take(), Positions{2});
}

}  // namespace
