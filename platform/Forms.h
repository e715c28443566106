#pragma once
// Forms over Qt Widgets. TForm crosses the plug-in boundary as the host's
// main window: plug-ins post messages to it, read its position and size and
// make it the owner of their own modal windows.
#include <QWidget>
#include <deque>
#include <mutex>
#include <string>

#include "Messages.h"
#include "Platformapi.h"

class QEventLoop;

// Modal results, as the class library numbers them.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class PLATFORM_API TForm : public QWidget {
  Q_OBJECT

 public:
  // owner: the window this one belongs to (kept above it, centred on it by
  // callers); nullptr for a top-level window of its own.
  explicit TForm(TForm* owner = nullptr);
  ~TForm() override;

  // Queues a message for Dispatch on the user-interface thread. Safe from any
  // thread; the queued event is a plain Qt event, so nothing of the poster's
  // module stays behind in the queue.
  void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
  // Dispatches at once on the calling (user-interface) thread.
  LRESULT SendMessage(unsigned msg, WPARAM wParam, LPARAM lParam);
  // Message handler; the base ignores every message.
  virtual void Dispatch(TMessage& message);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int left);
  void SetTop(int top);
  void SetBounds(int left, int top, int width, int height);
  void SetWidth(int width);
  void SetHeight(int height);
  // Centres the window on `other`, the halves rounded toward zero (also for
  // an `other` smaller than this window); nothing when `other` is null.
  void CentreOn(const TForm* other);
  // From the next show on, until the desktop has put its frame around the
  // window, moves the window by the least that keeps it, frame included, on
  // the screen it is on; a window that fits stays where it was put.
  void KeepOnScreenWhenShown() { KeepOnScreenPending = true; }

  std::string Caption() const;
  void SetCaption(const std::string& caption);

  TForm* Owner() const { return OwnerForm; }

  // Shows the window modally (application-modal) and returns ModalResult
  // once it is set or the window is closed.
  int ShowModal();
  int ModalResult() const { return Result; }
  void SetModalResult(int result);
  void Close();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  friend class TApplication;
  // The title the desktop shows for this window: an owner-less form (the
  // application's main window) carries the application title ahead of its
  // caption, so a task button of ordinary width shows it; a window with an
  // owner shows its caption only.
  void ShowApplicationTitle();
  void KeepOnScreen();
  TForm* OwnerForm;
  bool KeepOnScreenPending = false;
  int Result = mrNone;
  QEventLoop* ModalLoop = nullptr;
  std::mutex QueueLock;
  std::deque<TMessage> Queue;
};

// The application object: pending-message processing, the title, the
// standard error box. The title is the text the desktop's task bar shows for
// the program; the windows' captions stay their own.
class PLATFORM_API TApplication {
 public:
  void ProcessMessages();
  std::string Title() const;
  void SetTitle(const std::string& title);
  std::string ExeName() const;
  // The standard error box: the exception's message in a modal box. Tests can
  // divert it to a recorder.
  void ShowException(const std::exception& e);
  using TErrorSink = void (*)(const std::string& message);
  void SetErrorSink(TErrorSink sink);
  TErrorSink GetErrorSink() const { return ErrorSink; }
  // A plain information message box with an OK button.
  void MessageBox(const std::string& text, const std::string& caption);
  void SetMessageBoxSink(TErrorSink sink);

 private:
  TErrorSink ErrorSink = nullptr;
  TErrorSink MessageSink = nullptr;
};

PLATFORM_API extern TApplication* Application;
