#include "Teskunit.h"

#include <cstring>

#include "Clipbrd.h"
#include "Diagnostics.h"
#include "Messages.h"

namespace {

class ClipboardOpen {
 public:
  ClipboardOpen() { Clipboard()->Open(); }
  ~ClipboardOpen() { Clipboard()->Close(); }
  ClipboardOpen(const ClipboardOpen&) = delete;
  ClipboardOpen& operator=(const ClipboardOpen&) = delete;
};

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

bool TCheckAppRun::ShouldStart(int argc, const char* const* argv) {
  if (!FindRunningWindow()) return true;
  if (argc < 2) return true;
  const std::string text = JoinArguments(argc, argv);
  try {
    ClipboardOpen open;
    Clipboard()->SetTextBuf(text.c_str());
  } catch (const std::exception& e) {
    // Sending now would have the running copy burn whatever the clipboard
    // held before.
    qCWarning(LogHandOff, "%s not handed to the running copy: %s", text.c_str(), e.what());
    return false;
  }
  SendMessageA(RunningWindow, WM_OPEN_HANDOFF, 0, 0);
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
