#pragma once
// Works a track bar with the mouse as a user would: where its handle is, and
// where the mouse must go while dragging it so that it lands on a value.
#include <QPoint>
#include <QRect>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace trackbar {

namespace detail {
// QSlider fills its style option in a protected member; a pointer to that
// member, taken through a class that makes it public, reaches it on any bar.
struct TOptionAccess : QSlider {
  using QSlider::initStyleOption;
};
inline QStyleOptionSlider Option(const QSlider& bar) {
  QStyleOptionSlider option;
  void (QSlider::*init)(QStyleOptionSlider*) const = &TOptionAccess::initStyleOption;
  (bar.*init)(&option);
  return option;
}
inline QRect Part(const QSlider& bar, QStyle::SubControl part) {
  const QStyleOptionSlider option = Option(bar);
  return bar.style()->subControlRect(QStyle::CC_Slider, &option, part, &bar);
}
}  // namespace detail

inline QRect Handle(const QSlider& bar) { return detail::Part(bar, QStyle::SC_SliderHandle); }
inline QRect Groove(const QSlider& bar) { return detail::Part(bar, QStyle::SC_SliderGroove); }

// Where the mouse goes, in a drag that grabbed the handle at `grab` while the
// bar stood at `from`, to bring the bar to `value` (horizontal bars).
inline QPoint DragPoint(const QSlider& bar, QPoint grab, int from, int value) {
  const QRect groove = Groove(bar);
  const int span = groove.width() - Handle(bar).width();
  const int dx = QStyle::sliderPositionFromValue(bar.minimum(), bar.maximum(), value, span) -
                 QStyle::sliderPositionFromValue(bar.minimum(), bar.maximum(), from, span);
  return grab + QPoint(dx, 0);
}

}  // namespace trackbar
