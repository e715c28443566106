// A plug-in library for the plug-in manager's tests, built several times:
// FAKE_ID names it in the log, FAKE_MCU is the MCU name it reports, and
// FAKE_NO_MCU_NAME leaves out SUMcuName (a library that is no plug-in).
// FAKE_LONG_TEXTS fills the text buffers without a NUL.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Sysutils.h"

#include "FakePluginLog.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Log(const std::string& what) {
  FakePluginEvents().push_back(std::string(FAKE_ID) + ":" + what);
}

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return p == nullptr ? std::string("null") : std::string(text);
}

void Text(char* buffer, const char* text) {
#ifdef FAKE_LONG_TEXTS
  (void)text;
  std::memset(buffer, 'L', 256);
#else
  std::strcpy(buffer, text);
#endif
}

std::string SettingsText() {
  std::ifstream file(ExtractFilePath(ProgramFileName()) + "Zorfel.ini", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct TAttach {
  TAttach() { Log("attach"); }
  ~TAttach() {
    Log("detach");
    FakePluginIniAtDetach().push_back(SettingsText());
  }
} Attach;

}  // namespace

#ifndef FAKE_NO_MCU_NAME
FAKE_EXPORT char* SUMcuName(char* buffer) {
  Log("SUMcuName");
  Text(buffer, FAKE_MCU);
  return buffer;
}
#endif

FAKE_EXPORT void SetIICInterFace(void* adapter) { Log("SetIICInterFace " + Pointer(adapter)); }
FAKE_EXPORT void SetMainFrm(void* form) { Log("SetMainFrm " + Pointer(form)); }
FAKE_EXPORT std::uint8_t SupportReset() { return 1; }
FAKE_EXPORT std::uint8_t SupportErase() { return 0; }
FAKE_EXPORT std::uint8_t SupportExtFunc() { return 1; }
FAKE_EXPORT void About() { Log("About"); }
FAKE_EXPORT void Setup() { Log("Setup"); }
// An operation: logged, shown to the test's hook while it runs, and
// answered as the test says.
std::uint8_t Operation(const std::string& line) {
  Log(line);
  if (FakePluginHook()) FakePluginHook()(std::string(FAKE_ID) + ":" + line);
  return FakePluginResult() ? 1 : 0;
}

FAKE_EXPORT std::uint8_t ExtFunc(const char* name) {
  return Operation(std::string("ExtFunc ") + (name != nullptr ? name : "null"));
}
FAKE_EXPORT std::uint8_t Write(const char* name) {
  return Operation(std::string("Write ") + (name != nullptr ? name : "null"));
}
FAKE_EXPORT std::uint8_t Erase() { return Operation("Erase"); }
FAKE_EXPORT std::uint8_t Reset() { return Operation("Reset"); }
FAKE_EXPORT char* SetIspFileExt(char* buffer) {
  Text(buffer, "Fake " FAKE_ID "|*.fk");
  return buffer;
}
FAKE_EXPORT char* ExtFuncName(char* buffer) {
  Text(buffer, "Ext " FAKE_ID);
  return buffer;
}
FAKE_EXPORT void SetInfoList(void* list) { Log("SetInfoList " + Pointer(list)); }
