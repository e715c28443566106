#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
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
  return QWidget::event(e);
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

// The application title is what the desktop shows for the program in its
// task bar and window switcher, apart from each window's caption: Qt's
// display name, which the X11 and Wayland platforms add to the titles they
// give the window manager. Qt does not pass a new display name on to windows
// already shown, so each top-level window's title is handed over again.
void TApplication::SetTitle(const std::string& title) {
  TitleText = title;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(title));
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->handle() != nullptr) window->setTitle(window->title());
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
