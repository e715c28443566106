#pragma once
// Window message numbers and the message record that forms dispatch.
#include <cstdint>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_DEVICECHANGE = 0x0219;
// Posted by a plug-in to the host's main window: wParam = percent done.
constexpr unsigned WM_ISP_PROGRESS = WM_USER + 1;
// Sent by a second copy of the host: the file path is on the clipboard.
constexpr unsigned WM_OPEN_HANDOFF = WM_USER + 100;

struct TMessage {
  unsigned Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
