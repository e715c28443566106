#pragma once
// Finding a window by its caption and sending it a message, across the
// processes of one user: the stand-ins for FindWindowA and SendMessageA.
//
// Every TForm with a non-empty caption is an endpoint: a Unix socket in the
// session folder (Session.h), served by the form's user-interface thread.
// Only processes of the same user are served. The sending side needs no
// application object, so a second copy of the program can hand its work over
// before it creates any window.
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
// window whose process does not answer within two seconds (stopped, or stuck
// outside its message loop) is passed over. Our windows carry no window
// class: a className other than null matches nothing.
PLATFORM_API HWND FindWindowA(const char* className, const char* windowName);

// Dispatches the message to the window and waits, without a time limit, until
// its handler has returned; gives the handler's result. 0 when the window is
// gone or its process ends before answering. A window of this process is
// dispatched to directly (call it on the user-interface thread then). An
// exception that leaves the handler is shown in the standard error box of the
// window's process, and the result is 0.
PLATFORM_API LRESULT SendMessageA(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam);

// TForm keeps its endpoint in step with its caption through these two.
void WindowCaptionChanged(TForm* form, const std::string& caption);
void WindowDestroyed(TForm* form);
