#include "Teskunit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Clipbrd.h"
#include "Diagnostics.h"
#include "Messages.h"
#include "Startuplock.h"
#include "Sysutils.h"

namespace {

class ClipboardOpen {
 public:
  ClipboardOpen() { Clipboard()->Open(); }
  ~ClipboardOpen() { Clipboard()->Close(); }
  ClipboardOpen(const ClipboardOpen&) = delete;
  ClipboardOpen& operator=(const ClipboardOpen&) = delete;
};

// `path`, absolute, with its folder part resolved: no ".", ".." or linked
// folder is left in it, so a file reached two ways has one name, and the
// name does not pass through folders that may go (a build folder the
// command was given in). The last part, the file's own name, stays as
// given: a link to an image keeps the link's name. As given when the folder
// cannot be resolved (it does not exist): the burn then finds no file and
// says so.
std::string WithRealFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
  if (real == nullptr) return path;
  std::string resolved = real.get();
  if (resolved.back() != '/') resolved += '/';
  return resolved + path.substr(slash + 1);
}

}  // namespace

bool TCheckAppRun::FindRunningWindow() {
  RunningWindow = FindWindowA(nullptr, Title.c_str());
  return RunningWindow != nullptr;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    if (argv[i] != nullptr) text += argv[i];
  }
  return text;
}

std::string CommandLineFileName(int argc, const char* const* argv) {
  const std::string name = JoinArguments(argc, argv);
  if (name.empty()) return name;
  if (name[0] == '/') return WithRealFolder(name);
  std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
  if (folder == nullptr)
    throw Exception("Cannot make " + name + " absolute: " + std::strerror(errno));
  std::string path = folder.get();
  if (path.back() != '/') path += '/';
  return WithRealFolder(path + name);
}

bool TCheckAppRun::ShouldStart(int argc, const char* const* argv) {
  HoldStartupLock();
  if (!FindRunningWindow()) return true;
  if (argc < 2) return true;
  const auto letGo = [] {
    ReleaseHandOffLock();
    ReleaseStartupLock();
  };
  // Held even when the start-up lock was not to be had in time: copies that
  // waited for it together go on together, and only this lock keeps their
  // names from overwriting each other in the clipboard.
  HoldHandOffLock();
  std::string text = JoinArguments(argc, argv);
  try {
    text = CommandLineFileName(argc, argv);
    ClipboardOpen open;
    Clipboard()->SetTextBuf(text.c_str());
  } catch (const std::exception& e) {
    // Sending now would have the running copy burn whatever the clipboard
    // held before.
    qCWarning(LogHandOff, "%s not handed to the running copy: %s", text.c_str(), e.what());
    letGo();
    return false;
  }
  // Once the window has read the clipboard, the next copy may write it.
  bool taken = false;
  bool answered = false;
  const LRESULT result = SendMessageA(
      RunningWindow, WM_OPEN_HANDOFF, 0, 0,
      [&taken, &letGo] {
        taken = true;
        letGo();
      },
      &answered);
  letGo();
  // The copy ends with 0 in every case; a file that was not burned must not
  // look as if it had been.
  if (!answered && !taken)
    qCWarning(LogHandOff, "%s not handed to the running copy: its window is gone", text.c_str());
  else if (!answered)
    qCWarning(LogHandOff, "%s may not have been burned: the running copy ended without answering",
              text.c_str());
  else if (result == HandOffClosed)
    qCWarning(LogHandOff, "%s not burned: the window was closed before its turn", text.c_str());
  else if (result == HandOffNoName)
    qCWarning(LogHandOff, "%s not burned: the running copy found no name on the clipboard",
              text.c_str());
  return false;
}

char* GetClipboardText(int* length) {
  *length = 0;
  ClipboardOpen open;
  if (!Clipboard()->HasFormat(CF_TEXT)) return nullptr;
  const std::string text = Clipboard()->AsText();
  char* copy = new char[text.size() + 1]();
  std::memcpy(copy, text.data(), text.size());
  *length = static_cast<int>(text.size());
  return copy;
}
