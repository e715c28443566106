// Library entry and the fifteen exports of the MTV512 plug-in. The host finds
// them by name; everything else in the library stays hidden.
#include <memory>
#include <string>

#include "Forms.h"
#include "Mtv512aboutfrm.h"
#include "Mtv512unit.h"
#include "Pluginglue.h"

#define MONDRAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The host reads a boolean result as one byte.
static_assert(sizeof(bool) == 1);

namespace {

// The engine lives exactly as long as the library is loaded.
TLibraryEngine<TMtv512> LibraryEntry(IspEngine);

std::string NameOf(const char* fileName) { return fileName != nullptr ? fileName : ""; }

}  // namespace

MONDRAKE_EXPORT char* SUMcuName(char* buffer) { return CopyPluginText(buffer, "MTV512"); }

MONDRAKE_EXPORT void SetIICInterFace(TIICBase* adapter) { IspEngine->SetAdapter(adapter); }

MONDRAKE_EXPORT void SetMainFrm(TForm* form) { IspEngine->SetMainForm(form); }

MONDRAKE_EXPORT bool SupportReset() { return true; }

MONDRAKE_EXPORT bool SupportErase() { return true; }

MONDRAKE_EXPORT bool SupportExtFunc() { return true; }

MONDRAKE_EXPORT void About() {
  TForm* main = IspEngine->GetMainForm();
  auto form = std::make_unique<TMtv512AboutForm>(main);
  form->CentreOn(main);
  form->ShowModal();
}

MONDRAKE_EXPORT void Setup() {
  Application->MessageBox("The MTV512 plug-in has no settings of its own.", "Setup");
}

// Knocks on the programming port for eleven whole seconds of the time of
// day. The file name is not used.
MONDRAKE_EXPORT bool ExtFunc(const char*) {
  return KnockForElevenSeconds(*IspEngine, [] { IspEngine->EnterIsp(); });
}

MONDRAKE_EXPORT bool Write(const char* fileName) { return Mtv512Write(NameOf(fileName)); }

MONDRAKE_EXPORT bool Erase() { return Mtv512Erase(); }

MONDRAKE_EXPORT bool Reset() { return Mtv512Reset(); }

MONDRAKE_EXPORT char* ExtFuncName(char* buffer) { return CopyPluginText(buffer, "Enter Isp"); }

MONDRAKE_EXPORT void SetInfoList(TStrings* strings) { IspEngine->SetInfoStrings(strings); }

MONDRAKE_EXPORT char* SetIspFileExt(char* buffer) {
  return CopyPluginText(buffer, "(ZYR ISP fire file *.brn)|*.brn|(*.hex;*.bin)|*.hex;*.bin");
}
