// Library entry and the fifteen exports of the MTV512 plug-in. The host finds
// them by name; everything else in the library stays hidden.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Clock.h"
#include "Forms.h"
#include "Messages.h"
#include "Mtv512aboutfrm.h"
#include "Mtv512unit.h"

#define MONDRAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The host reads a boolean result as one byte.
static_assert(sizeof(bool) == 1);

namespace {

// The engine lives exactly as long as the library is loaded: made when the
// library is attached, deleted when it is detached.
struct TLibraryEntry {
  TLibraryEntry() { IspEngine = new TMtv512; }
  ~TLibraryEntry() {
    delete IspEngine;
    IspEngine = nullptr;
  }
} LibraryEntry;

constexpr int TextBufferSize = 256;

// Copies a text into the caller's 256-byte buffer, NUL included, never past it.
char* CopyText(char* buffer, const char* text) {
  if (buffer == nullptr) return buffer;
  const std::size_t n = std::min<std::size_t>(std::strlen(text), TextBufferSize - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

std::string NameOf(const char* fileName) { return fileName != nullptr ? fileName : ""; }

}  // namespace

MONDRAKE_EXPORT char* SUMcuName(char* buffer) { return CopyText(buffer, "MTV512"); }

MONDRAKE_EXPORT void SetIICInterFace(TIICBase* adapter) { IspEngine->SetAdapter(adapter); }

MONDRAKE_EXPORT void SetMainFrm(TForm* form) { IspEngine->SetMainForm(form); }

MONDRAKE_EXPORT bool SupportReset() { return true; }

MONDRAKE_EXPORT bool SupportErase() { return true; }

MONDRAKE_EXPORT bool SupportExtFunc() { return true; }

MONDRAKE_EXPORT void About() {
  TForm* main = IspEngine->GetMainForm();
  auto form = std::make_unique<TMtv512AboutForm>(main);
  if (main != nullptr) {
    // Integer halving rounds toward zero, also for a main window smaller
    // than this one.
    form->SetLeft(main->Left() + (main->Width() - form->Width()) / 2);
    form->SetTop(main->Top() + (main->Height() - form->Height()) / 2);
  }
  form->ShowModal();
}

MONDRAKE_EXPORT void Setup() {
  Application->MessageBox("The MTV512 plug-in has no settings of its own.", "Setup");
}

// Knocks on the programming port for eleven whole seconds of the time of
// day, so that a chip powered up meanwhile is caught in programming mode.
// The file name is not used.
MONDRAKE_EXPORT bool ExtFunc(const char*) {
  const TDateTime start = Time();
  for (;;) {
    IspEngine->EnterIsp();
    // Across midnight the two times of day lie hours apart: the run ends there.
    const std::int64_t s = SecondsBetween(Time(), start);
    if (s > 10) break;
    if (TForm* main = IspEngine->GetMainForm())
      main->PostMessage(WM_ISP_PROGRESS, static_cast<WPARAM>(s * 10), 0);
    Application->ProcessMessages();
  }
  return true;
}

MONDRAKE_EXPORT bool Write(const char* fileName) { return Mtv512Write(NameOf(fileName)); }

MONDRAKE_EXPORT bool Erase() { return Mtv512Erase(); }

MONDRAKE_EXPORT bool Reset() { return Mtv512Reset(); }

MONDRAKE_EXPORT char* ExtFuncName(char* buffer) { return CopyText(buffer, "Enter Isp"); }

MONDRAKE_EXPORT void SetInfoList(TStrings* strings) { IspEngine->SetInfoStrings(strings); }

MONDRAKE_EXPORT char* SetIspFileExt(char* buffer) {
  return CopyText(buffer, "(ZYR ISP fire file *.brn)|*.brn|(*.hex;*.bin)|*.hex;*.bin");
}
