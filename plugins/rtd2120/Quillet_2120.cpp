// Library entry and exports of the RTD2120 plug-in. The host binds the
// exports by name; nothing else leaves the library.
#include <cstdint>
#include <memory>
#include <string>

#include "Aboutfrm.h"
#include "Buildvariant.h"
#include "Clock.h"
#include "Forms.h"
#include "Ispimage.h"
#include "Ispunit.h"
#include "Pluginglue.h"
#include "Setupfrm.h"

#define QUILLET_EXPORT extern "C" __attribute__((visibility("default")))

// The library's one engine, alive from load to unload.
TIspUnit* IspEngine = nullptr;

namespace {

constexpr const char* ExtFuncCaption = "Enter isp";
constexpr const char* OpenDialogFilter = "(*.brn ZYR fire file)|*.brn";

// Attach and detach: the engine reads the use count from the settings file
// when the library is loaded and writes it back when it is unloaded (which
// also happens when the host ends).
TLibraryEngine<TIspUnit> LibraryEntry(IspEngine);

}  // namespace

QUILLET_EXPORT char* SUMcuName(char* name) { return CopyPluginText(name, McuName(BuildVariant)); }

QUILLET_EXPORT void SetIICInterFace(TIICBase* adapter) { IspEngine->SetAdapter(adapter); }

QUILLET_EXPORT void SetMainFrm(TForm* form) { IspEngine->SetMainForm(form); }

QUILLET_EXPORT bool SupportReset() { return true; }

QUILLET_EXPORT bool SupportErase() { return true; }

QUILLET_EXPORT bool SupportExtFunc() { return true; }

QUILLET_EXPORT void About() {
  std::unique_ptr<TAboutForm> form(new TAboutForm(IspEngine->MainForm, BuildVariant));
  form->CentreOn(IspEngine->MainForm);
  form->ShowModal();
}

QUILLET_EXPORT void Setup() {
  std::unique_ptr<TSetupForm> form(new TSetupForm(IspEngine->MainForm, IspEngine));
  form->CentreOn(IspEngine->MainForm);
  form->ShowModal();
}

// The file name is not used.
QUILLET_EXPORT bool ExtFunc(const char*) {
  return KnockForElevenSeconds(*IspEngine, [] { IspEngine->EnterIsp(); });
}

QUILLET_EXPORT bool Write(const char* fileName) {
  // The plug-in's own copy of the host's text for the length of the call.
  const std::string name = fileName != nullptr ? fileName : "";
  return WriteBrn(*IspEngine, name, BuildVariant);
}

QUILLET_EXPORT bool Erase() {
  if (!IspEngine->EnterIsp()) return false;
  Sleep(50);
  if (!IspEngine->EraseChip()) return false;
  Sleep(100);
  return IspEngine->LeaveIsp();
}

// Leaving programming mode restarts the microcontroller.
QUILLET_EXPORT bool Reset() {
  if (!IspEngine->EnterIsp()) return false;
  return IspEngine->LeaveIsp();
}

QUILLET_EXPORT char* GetLastIspError(char* text) { return CopyPluginText(text, LastIspError); }

QUILLET_EXPORT char* ExtFuncName(char* caption) { return CopyPluginText(caption, ExtFuncCaption); }

QUILLET_EXPORT std::int32_t UserFireCount() { return IspEngine->UseCount; }

QUILLET_EXPORT void MaxFireCount(std::int32_t count) { IspEngine->MaxUseCount = count; }

QUILLET_EXPORT void SetInfoList(TStrings* list) { IspEngine->SetInfoStrings(list); }

QUILLET_EXPORT char* SetIspFileExt(char* filter) {
  return CopyPluginText(filter, OpenDialogFilter);
}
