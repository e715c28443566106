#include "Extctrls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <exception>

#include "Forms.h"

TPanel::TPanel(QWidget* owner) : QFrame(owner) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

std::string TPanel::Name() const { return objectName().toStdString(); }

void TPanel::SetName(const std::string& name) { setObjectName(QString::fromStdString(name)); }

void TPanel::SetCaption(const std::string& caption) {
  Text = caption;
  update();
}

void TPanel::SetParent(QWidget* parent) {
  // Qt hides a widget that changes parents; the class library's control
  // keeps showing in its new parent.
  setParent(parent);
  show();
}

void TPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, QString::fromStdString(Text));
}

TFrame::TFrame(QWidget* owner) : QWidget(owner) {
  // A frame covers what its container draws (a panel's caption).
  setAutoFillBackground(true);
}

TFrame::~TFrame() = default;

void TFrame::SetParent(QWidget* parent) {
  if (parentWidget() != nullptr) parentWidget()->removeEventFilter(this);
  setParent(parent);
  if (parent != nullptr) {
    parent->installEventFilter(this);
    Fill();
  }
  show();
}

void TFrame::Fill() {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  const auto* framed = qobject_cast<QFrame*>(parent);
  setGeometry(framed != nullptr ? framed->contentsRect() : parent->rect());
}

bool TFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) Fill();
  return QWidget::eventFilter(watched, event);
}

void TFrame::Dispatch(TMessage&) {}

void TFrame::DestroyWindow() {
  if (WindowDestroyed) return;
  WindowDestroyed = true;
  TMessage message{WM_DESTROY, 0, 0, 0};
  try {
    Dispatch(message);
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent), Reported(value()) {
  // Keys, clicks on the channel and the wheel: one action each, reported
  // also when the bar already stands at its end. A drag's moves come as
  // actions too; they are reported through sliderMoved instead, and the
  // press that starts a drag is no step of it.
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (isSliderDown()) return;
    if (InPress && action == QAbstractSlider::SliderMove) return;
    Notify();
  });
  connect(this, &QAbstractSlider::sliderMoved, this, [this](int) { Notify(); });
  connect(this, &QAbstractSlider::sliderReleased, this, [this] { Notify(); });
  // Everything above ends in a value change that carries the position just
  // reported; any other value change was made in code.
  connect(this, &QAbstractSlider::valueChanged, this, [this](int position) {
    if (InPress || position == Reported) return;
    Notify();
  });
}

void TTrackBar::Notify() {
  Reported = sliderPosition();
  emit Change();
}

void TTrackBar::mousePressEvent(QMouseEvent* e) {
  InPress = true;
  QSlider::mousePressEvent(e);
  InPress = false;
}
