#pragma once
// Finding a window by its caption and sending it a message, across the
// processes of one user: the stand-ins for FindWindowA and SendMessageA.
//
// Every TForm with a non-empty caption is an endpoint: a Unix socket in the
// session folder (Session.h), served by the form's user-interface thread.
// Only processes of the same user are served, and of their messages only
// WM_OPEN_HANDOFF: any other message number from another process is refused
// unanswered (its wParam and lParam could be taken for pointers). The sending
// side needs no application object, so a second copy of the program can hand
// its work over before it creates any window.
#include <cstdint>
#include <functional>
#include <string>

#include "Messages.h"
#include "Platformapi.h"

class TForm;

// A window found by FindWindowA; opaque, null for none. A handle names one
// window for good: once that window is gone it names nothing.
struct TWindowHandle;
using HWND = TWindowHandle*;

// The first window whose caption equals windowName exactly (any caption when
// windowName is null), of any process of this user, this one included.
// "First" is the oldest living window: the one whose caption became non-empty
// earliest (a window whose caption is emptied and set again starts anew).
// Endpoints left behind by a process that died are removed on the way; a
// window whose process does not answer within ten seconds (stopped, or stuck
// outside its message loop) is passed over. A window whose backlog of
// connections is full is waited for within the same ten seconds. Our windows carry no window
// class: a className other than null matches nothing.
PLATFORM_API HWND FindWindowA(const char* className, const char* windowName);

// Dispatches the message to the window and waits, without a time limit, until
// its handler has returned (or, when the handler kept its reply back, until
// the reply is completed); gives the handler's result. 0 when the window is
// gone or its process ends before answering. A window of this process is
// dispatched to directly (call it on the user-interface thread then). An
// exception that leaves the handler is shown in the standard error box of the
// window's process, and the result is 0. `taken`, when given, runs once, as
// soon as the handler has kept its reply back or has returned: from then on
// the handler no longer needs what the sender left for it (the clipboard
// text). It does not run when no answer comes. `answered`, when given, tells
// a 0 that answers from none: it is set to whether the handler's result (or
// its kept-back reply) came back. A message whose sender has ended before
// the window came to read it is dropped unhandled, with a line on the
// window's standard error.
PLATFORM_API LRESULT SendMessageA(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam,
                                  const std::function<void()>& taken = nullptr,
                                  bool* answered = nullptr);

// A reply kept back by the handler of a message that another process sent:
// that sender goes on waiting after the handler has returned, until the
// reply is completed. Dropping it unanswered answers 0; so does closing its
// window. Use it on the user-interface thread.
class PLATFORM_API TSentReply {
 public:
  TSentReply() = default;
  ~TSentReply();
  TSentReply(TSentReply&& other) noexcept;
  TSentReply& operator=(TSentReply&& other) noexcept;
  TSentReply(const TSentReply&) = delete;
  TSentReply& operator=(const TSentReply&) = delete;

  // Gives the sender its result; later calls do nothing.
  void Complete(LRESULT result);
  // True while a sender waits for this reply.
  explicit operator bool() const { return Id != 0; }

 private:
  friend PLATFORM_API TSentReply DeferReply(TMessage& message);
  explicit TSentReply(std::uint64_t id) : Id(id) {}
  std::uint64_t Id = 0;
};

// Called by a handler with the message it is handling: keeps the reply back
// and tells the sender at once that the message was taken (the sender's
// `taken` runs). An empty reply for a message that no other process sent
// (dispatched within this process, or posted), and for one kept back
// already: the handler's own result then stands as usual.
PLATFORM_API TSentReply DeferReply(TMessage& message);

// Which process a message came from, so that the clipboard (Clipbrd.h) can
// tie the text it holds to the request that text was written for.
//
// This process's mark: drawn at random once per process; every send of this
// process carries it, and the clipboard puts it on the text this process
// writes.
PLATFORM_API std::uint64_t ThisProcessMark();
// True while a sent message is being handled on this thread, with the mark
// of its sender (of the innermost such handler) in `mark`: the one its
// request carried for a message that came over the endpoint, this process's
// own for one it sent itself.
bool SenderInHand(std::uint64_t& mark);

// TForm keeps its endpoint in step with its caption through these two.
void WindowCaptionChanged(TForm* form, const std::string& caption);
void WindowDestroyed(TForm* form);
