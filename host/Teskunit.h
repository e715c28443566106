#pragma once
// The program's single-instance check: a copy started with a file while
// another copy runs hands the file over and ends.
#include <string>

#include "Winmsg.h"

// What the running copy's window answers a hand-off with. HandOffBurned
// (also what the windows of earlier builds answer) once the burn of the
// file has ended, whatever its outcome; HandOffClosed when the window closed
// before the file's turn came, so it was never burned; HandOffNoName when the
// window found no name of this sender's on the clipboard, so it burned
// nothing.
constexpr LRESULT HandOffBurned = 0;
constexpr LRESULT HandOffClosed = 1;
constexpr LRESULT HandOffNoName = 2;

class TCheckAppRun {
 public:
  // The running copy's window; null until FindRunningWindow found one.
  HWND RunningWindow = nullptr;
  // The caption looked for.
  std::string Title;

  // Looks for a window captioned Title in this user's session; true when
  // there is one.
  bool FindRunningWindow();
  // First takes the start-up lock (Startuplock.h), so that copies started
  // together look for a running window one at a time. True when this copy is
  // to go on starting: no running copy, or no file given; the lock is then
  // still held, for the caller to let go once its window answers. Otherwise
  // takes the hand-off lock, puts the file named by arguments 1..argc-1
  // (CommandLineFileName) on the clipboard, sends WM_OPEN_HANDOFF to the
  // running copy's window, lets both locks go as soon as the window has taken
  // the name, waits until its burn has ended and returns false. When the name or the clipboard
  // fails, nothing is sent; the failure goes to standard error and the result is false all the
  // same. So does a file that the window did not burn (it closed first) or did not answer for (its
  // process ended).
  bool ShouldStart(int argc, const char* const* argv);
};

// Arguments 1..argc-1 joined with single blanks: the system hands the
// arguments over already split, and a path given unquoted and split at its
// blanks is put together again. Empty without arguments.
std::string JoinArguments(int argc, const char* const* argv);

// The file the command line names: JoinArguments, made absolute against the
// folder this process was started in, for the running copy whose folder is
// another and for the settings, read later from anywhere. Its folder part is
// then resolved (no ".", ".." or linked folder left) while the file's own
// name stays as given, so a linked image keeps the link's name; a folder
// that does not exist is left as given. "" (no file) when the arguments join
// to nothing. Raises Exception when a relative name meets a start folder
// that no longer exists.
std::string CommandLineFileName(int argc, const char* const* argv);

// The clipboard's text as a new array (free it with delete[]), its length in
// *length; null and 0 when the clipboard holds no text. The clipboard's
// exception ("Cannot open clipboard") is not caught.
char* GetClipboardText(int* length);
