#include "Dllmanagerunit.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "Classes.h"
#include "Diagnostics.h"
#include "Iicunitmanager.h"
#include "Mainfrm.h"
#include "Sysutils.h"

TDllManager* DllManager = nullptr;

TDllManager::TDllManager()
    : CurrentIndex(-1), Loaded(false), Library(nullptr), Paths(nullptr), Names(nullptr) {
  Paths = new TStringList;
  Names = new TStringList;
  Scan();
}

TDllManager::~TDllManager() {
  Unload();
  delete Paths;
  delete Names;
}

// Every library of the folder is loaded once, which runs its attach and
// detach code; the one tried last stays loaded. The names come in the order
// of the folder search, which keeps the index saved as LAST_ISP stable when
// a library is added.
void TDllManager::Scan() {
  const std::string folder = ExtractFilePath(ProgramFileName());
  const std::string mcu = FindNameIgnoringCase(folder, "mcu");
  if (mcu.empty()) return;
  const std::string mcuFolder = folder + mcu + PathDelim;
  for (const std::string& name : FindFiles(mcuFolder, "*.so")) {
    const std::string path = mcuFolder + name;
    if (!Load(path)) continue;
    ++CurrentIndex;
    Names->Add(GetMcuName());
    Paths->Add(path);
  }
}

// Looks a name up in the loaded library itself, as the system's export
// lookup does: a symbol that only one of the library's dependencies defines
// is not this library's export.
void* TDllManager::Export(const char* name) const {
  void* symbol = dlsym(Library, name);
  if (symbol == nullptr) return nullptr;
  link_map* own = nullptr;
  if (dlinfo(Library, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return nullptr;
  Dl_info info;
  link_map* found = nullptr;
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return found == own ? symbol : nullptr;
}

bool TDllManager::Load(const std::string& path) {
  Unload();
  // Named before the load as well: a library whose own start-up code
  // crashes leaves no other trace of which one it was.
  qCDebug(LogPlugin, "loading %s", path.c_str());
  Library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    qCDebug(LogPlugin, "%s not loaded: %s", path.c_str(), dlerror());
    Loaded = false;
    return false;
  }
  auto bind = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(Export(name));
  };
  bind(Exports.SUMcuName, "SUMcuName");
  bind(Exports.SetIICInterFace, "SetIICInterFace");
  bind(Exports.SetMainFrm, "SetMainFrm");
  bind(Exports.SupportReset, "SupportReset");
  bind(Exports.SupportErase, "SupportErase");
  bind(Exports.SupportExtFunc, "SupportExtFunc");
  bind(Exports.About, "About");
  bind(Exports.Setup, "Setup");
  bind(Exports.ExtFunc, "ExtFunc");
  bind(Exports.Write, "Write");
  bind(Exports.Erase, "Erase");
  bind(Exports.Reset, "Reset");
  bind(Exports.SetIspFileExt, "SetIspFileExt");
  bind(Exports.ExtFuncName, "ExtFuncName");
  bind(Exports.SetInfoList, "SetInfoList");
  if (Exports.SUMcuName == nullptr) {
    // No plug-in: it stays loaded, unbound, until the next load or unload.
    qCDebug(LogPlugin, "%s exports no SUMcuName: not a plug-in", path.c_str());
    Exports = TExports();
    Loaded = false;
    return false;
  }
  SetIICInterFace(IICAdapter);
  SetMainFrm(MainForm);
  qCDebug(LogPlugin, "%s loaded", path.c_str());
  Loaded = true;
  return true;
}

void TDllManager::Unload() {
  if (Library != nullptr) dlclose(Library);
  Library = nullptr;
  Exports = TExports();
}

bool TDllManager::Select(int index) {
  if (index < 0 || index >= Paths->Count()) {
    Loaded = false;
    return false;
  }
  if (index == CurrentIndex) return Loaded;
  if (Load(Paths->Get(index))) {
    CurrentIndex = index;
    return true;
  }
  if (CurrentIndex == -1) return false;
  return Load(Paths->Get(CurrentIndex));
}

// The plug-in writes a NUL-terminated text of at most 255 characters; one
// that fills the whole buffer without a NUL is cut to 255, and nothing past
// the buffer is ever read.
std::string TDllManager::CallText(TTextFn fn, const std::string& fallback) {
  if (fn == nullptr) return fallback;
  char buffer[TextBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  fn(buffer);
  std::size_t length = strnlen(buffer, sizeof buffer);
  if (length == sizeof buffer) length = sizeof buffer - 1;
  return std::string(buffer, length);
}

std::string TDllManager::GetMcuName() { return CallText(Exports.SUMcuName, "NONE"); }

std::string TDllManager::GetFileFilter() { return CallText(Exports.SetIspFileExt, DefaultFilter); }

std::string TDllManager::GetExtFuncName() { return CallText(Exports.ExtFuncName, ""); }

void TDllManager::SetIICInterFace(TIICBase* adapter) {
  if (Exports.SetIICInterFace != nullptr) Exports.SetIICInterFace(adapter);
}

void TDllManager::SetMainFrm(TForm* form) {
  if (Exports.SetMainFrm != nullptr) Exports.SetMainFrm(form);
}

void TDllManager::SetInfoList(TStrings* list) {
  if (Exports.SetInfoList != nullptr) Exports.SetInfoList(list);
}

bool TDllManager::SupportReset() {
  return Exports.SupportReset != nullptr && Exports.SupportReset() != 0;
}

bool TDllManager::SupportErase() {
  return Exports.SupportErase != nullptr && Exports.SupportErase() != 0;
}

bool TDllManager::SupportExtFunc() {
  return Exports.SupportExtFunc != nullptr && Exports.SupportExtFunc() != 0;
}

void TDllManager::About() {
  if (Exports.About != nullptr) Exports.About();
}

void TDllManager::Setup() {
  if (Exports.Setup != nullptr) Exports.Setup();
}

// The name is held by this call's own copy for as long as the export runs.
bool TDllManager::ExtFunc(std::string fileName) {
  if (Exports.ExtFunc == nullptr) return false;
  return Exports.ExtFunc(fileName.empty() ? nullptr : fileName.c_str()) != 0;
}

bool TDllManager::Write(std::string fileName) {
  if (Exports.Write == nullptr) return false;
  return Exports.Write(fileName.empty() ? nullptr : fileName.c_str()) != 0;
}

bool TDllManager::Erase() { return Exports.Erase != nullptr && Exports.Erase() != 0; }

bool TDllManager::Reset() { return Exports.Reset != nullptr && Exports.Reset() != 0; }
