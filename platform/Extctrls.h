#pragma once
// Panels, frames and the track bar over Qt Widgets, with the behaviour the
// board setup code was written against: a panel that shows its caption, a
// frame that fills its parent and hears WM_DESTROY while it still exists, a
// track bar whose change event follows every scroll notification.
#include <QFrame>
#include <QSlider>
#include <QWidget>
#include <string>

#include "Messages.h"
#include "Platformapi.h"

// The window of a control is going away.
constexpr unsigned WM_DESTROY = 0x0002;

// A raised panel with its caption centred in it.
class PLATFORM_API TPanel : public QFrame {
  Q_OBJECT

 public:
  // owner: the Qt parent it starts with (nullptr: none until SetParent). A
  // panel without a parent is never shown on its own.
  explicit TPanel(QWidget* owner = nullptr);

  std::string Name() const;
  void SetName(const std::string& name);
  std::string Caption() const { return Text; }
  void SetCaption(const std::string& caption);

  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetLeft(int left) { move(left, y()); }
  void SetTop(int top) { move(x(), top); }
  void SetWidth(int w) { resize(w, height()); }
  void SetHeight(int h) { resize(width(), h); }

  // Places the panel in parent, where it shows from now on.
  void SetParent(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::string Text;
};

// A frame: a group of controls built from a form resource and placed in a
// container, which it fills (inside the container's border, when the
// container is a framed widget such as TPanel).
class PLATFORM_API TFrame : public QWidget {
  Q_OBJECT

 public:
  // owner: the component that destroys the frame with itself.
  explicit TFrame(QWidget* owner);
  ~TFrame() override;

  // Places the frame in parent, fills it and follows its size.
  void SetParent(QWidget* parent);

  // The frame's message map; the base handles nothing.
  virtual void Dispatch(TMessage& message);

 protected:
  // The window goes away: WM_DESTROY reaches Dispatch, once. Every derived
  // frame calls this first in its destructor, so the handler sees the whole
  // object. An exception from the handler goes to the standard error box and
  // the destruction goes on, as the class library does with a failing
  // message handler.
  void DestroyWindow();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill();
  bool WindowDestroyed = false;
};

// A track bar. Change is the class library's change event: it fires for every
// scroll notification of the user's work on the bar (each key press, each
// click on the channel, each wheel step, each step of a drag and the end of
// the drag), also when the position stays where it was, and for a move in
// code only when the position really changes. Qt's own signals are each
// either too few (valueChanged stays silent at the bar's ends) or too many
// (one user step raises two or three of them), so the bar merges them.
class PLATFORM_API TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* parent = nullptr);

  // The position the bar shows, also in the middle of a drag.
  int Position() const { return sliderPosition(); }
  // Clamped to the range; Change follows when the position moves.
  void SetPosition(int position) { setValue(position); }

 signals:
  void Change();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Notify();
  // The position the last Change carried; a value change that arrives with
  // it was already reported.
  int Reported = 0;
  // A press on the handle (or one that jumps it to the mouse) starts a drag,
  // which reports its steps and its end, not its start.
  bool InPress = false;
};
