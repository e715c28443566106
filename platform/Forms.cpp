#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <cstdio>

#include "Sysutils.h"
#include "Winmsg.h"

namespace {

// One event type for every queued window message of the process.
QEvent::Type MessageEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

std::string TitleText;

}  // namespace

TForm::TForm(TForm* owner) : QWidget(owner, Qt::Window), OwnerForm(owner) {}

TForm::~TForm() {
  WindowDestroyed(this);
  if (ModalLoop != nullptr) ModalLoop->quit();
}

void TForm::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    Queue.push_back(TMessage{msg, wParam, lParam, 0});
  }
  // A plain QEvent: its code lives in Qt, not in the poster's library, so an
  // unloaded plug-in leaves nothing behind in the event queue.
  QCoreApplication::postEvent(this, new QEvent(MessageEventType()));
}

LRESULT TForm::SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  Dispatch(m);
  return m.Result;
}

void TForm::Dispatch(TMessage&) {}

bool TForm::event(QEvent* e) {
  // Designer forms set their caption through setWindowTitle, not SetCaption:
  // the endpoint that makes the window findable follows the event instead.
  if (e->type() == QEvent::WindowTitleChange) WindowCaptionChanged(this, Caption());
  if (e->type() == MessageEventType()) {
    TMessage m;
    {
      std::lock_guard<std::mutex> lock(QueueLock);
      if (Queue.empty()) return true;
      m = Queue.front();
      Queue.pop_front();
    }
    Dispatch(m);
    return true;
  }
  const bool handled = QWidget::event(e);
  // Qt hands the platform window the caption alone when it makes the window
  // and whenever the caption changes; the application title is put back in
  // front of it, before the window is first mapped.
  if (e->type() == QEvent::WindowTitleChange || e->type() == QEvent::Show) ShowApplicationTitle();
  // The frame's size is known only once the window manager has framed the
  // window, which moves the window's inside.
  if (KeepOnScreenPending && (e->type() == QEvent::Show || e->type() == QEvent::Move)) {
    KeepOnScreen();
    QWindow* window = windowHandle();
    if (window != nullptr && !window->frameMargins().isNull()) KeepOnScreenPending = false;
  }
  return handled;
}

void TForm::KeepOnScreen() {
  // Qt's own frame geometry lags behind the frame the platform reports.
  QWindow* window = windowHandle();
  const QRect inside = geometry();
  const QRect frame = inside.marginsAdded(window != nullptr ? window->frameMargins() : QMargins());
  QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
  if (screen == nullptr) screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // Right and bottom first: a window larger than the screen keeps its
  // title bar on it.
  QPoint shift;
  if (frame.right() > area.right()) shift.setX(area.right() - frame.right());
  if (frame.left() + shift.x() < area.left()) shift.setX(area.left() - frame.left());
  if (frame.bottom() > area.bottom()) shift.setY(area.bottom() - frame.bottom());
  if (frame.top() + shift.y() < area.top()) shift.setY(area.top() - frame.top());
  if (!shift.isNull()) setGeometry(inside.translated(shift));
}

void TForm::ShowApplicationTitle() {
  QWindow* window = windowHandle();
  if (window == nullptr) return;
  QString title = windowTitle();
  const QString application = QString::fromStdString(TitleText);
  if (OwnerForm == nullptr && !application.isEmpty() && application != title)
    title = application + QStringLiteral(" \u2014 ") + title;
  // Each hand-over is a property change the window manager must process,
  // even for the same text.
  if (window->title() != title) window->setTitle(title);
}

int TForm::Left() const { return x(); }
int TForm::Top() const { return y(); }
int TForm::Width() const { return width(); }
int TForm::Height() const { return height(); }
void TForm::SetLeft(int left) { move(left, y()); }
void TForm::SetTop(int top) { move(x(), top); }
void TForm::SetWidth(int w) { resize(w, height()); }
void TForm::SetHeight(int h) { resize(width(), h); }

void TForm::CentreOn(const TForm* other) {
  if (other == nullptr) return;
  SetLeft(other->Left() + (other->Width() - Width()) / 2);
  SetTop(other->Top() + (other->Height() - Height()) / 2);
}

void TForm::SetBounds(int left, int top, int w, int h) {
  move(left, top);
  resize(w, h);
}

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

int TForm::ShowModal() {
  Result = mrNone;
  setWindowModality(Qt::ApplicationModal);
  show();
  QEventLoop loop;
  ModalLoop = &loop;
  if (Result == mrNone) loop.exec();
  ModalLoop = nullptr;
  hide();
  return Result;
}

void TForm::SetModalResult(int result) {
  Result = result;
  if (result != mrNone && ModalLoop != nullptr) ModalLoop->quit();
}

void TForm::Close() { close(); }

void TForm::closeEvent(QCloseEvent* e) {
  if (ModalLoop != nullptr) {
    if (Result == mrNone) Result = mrCancel;
    ModalLoop->quit();
  }
  QWidget::closeEvent(e);
}

// Enter presses the focused button, as Space does: Qt leaves Enter to a
// dialog's default button, and the key comes up to the form unhandled.
void TForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button != nullptr && button->isEnabled() && button->isVisible() &&
        button->window() == this) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

std::string TApplication::Title() const { return TitleText; }

// Progress sets the title many times a second, mostly to the text it
// already has: only a new text reaches the windows, so the window manager
// sees at most one change per text shown.
void TApplication::SetTitle(const std::string& title) {
  if (title == TitleText) return;
  TitleText = title;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TForm*>(widget)) form->ShowApplicationTitle();
}

std::string TApplication::ExeName() const { return ProgramFileName(); }

void TApplication::ShowException(const std::exception& e) {
  std::string message = e.what();
  if (ErrorSink != nullptr) {
    ErrorSink(message);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QMessageBox::critical(nullptr, QString::fromStdString(TitleText),
                          QString::fromStdString(message));
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void TApplication::SetErrorSink(TErrorSink sink) { ErrorSink = sink; }

void TApplication::MessageBox(const std::string& text, const std::string& caption) {
  if (MessageSink != nullptr) {
    MessageSink(text);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void TApplication::SetMessageBoxSink(TErrorSink sink) { MessageSink = sink; }

namespace {
TApplication TheApplication;
}
TApplication* Application = &TheApplication;
