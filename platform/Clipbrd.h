#pragma once
// The clipboard, as the program uses it: one text slot per user session, in
// the session folder (Session.h). The desktop's clipboard is never touched,
// so handing a file name to the running copy does not destroy what the user
// copied.
//
// The text carries the mark of the process that wrote it (Winmsg.h). While
// the handler of a message sent by some process reads it, the clipboard
// holds text only when that process wrote it: a window never takes a name
// written for another copy's request as its sender's.
#include <string>

#include "Platformapi.h"

constexpr unsigned CF_TEXT = 1;

class PLATFORM_API TClipboard {
 public:
  TClipboard() = default;
  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  // Opens are counted; the first takes the session's clipboard lock. While
  // another process holds it open, Open tries again for about 200 ms on the
  // platform clock (a writer holds it for microseconds), then raises
  // Exception "Cannot open clipboard", as it does when there is no usable
  // session folder. Every operation below opens and closes around itself, so
  // an explicit Open keeps them together.
  void Open();
  void Close();

  // Empties the clipboard.
  void Clear();
  // True when the clipboard holds text and format is CF_TEXT.
  bool HasFormat(unsigned format);
  // The text up to its first NUL; "" when there is none. At most 4 MiB are
  // read.
  std::string AsText();
  // Empties the clipboard and puts the text on it with its NUL, in one
  // atomic replace. A failure raises Exception "Cannot set clipboard data".
  void SetTextBuf(const char* buffer);
  void SetAsText(const std::string& text) { SetTextBuf(text.c_str()); }

 private:
  int OpenCount = 0;
  int LockFd = -1;
  std::string Folder;
};

// The process's clipboard object.
PLATFORM_API TClipboard* Clipboard();
