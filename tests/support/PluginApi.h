#pragma once
// The host's side of the plug-in contract, as the tests cross it: the
// exports every MCU plug-in offers, one typed pointer each, bound by name,
// and the check of an export that writes a text into the host's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Classes.h"
#include "Forms.h"
#include "Iicunit.h"
#include "PluginLibrary.h"

struct TMcuPluginApi {
  char* (*SUMcuName)(char*) = nullptr;
  void (*SetIICInterFace)(TIICBase*) = nullptr;
  void (*SetMainFrm)(TForm*) = nullptr;
  bool (*SupportReset)() = nullptr;
  bool (*SupportErase)() = nullptr;
  bool (*SupportExtFunc)() = nullptr;
  void (*About)() = nullptr;
  void (*Setup)() = nullptr;
  bool (*ExtFunc)(const char*) = nullptr;
  bool (*Write)(const char*) = nullptr;
  bool (*Erase)() = nullptr;
  bool (*Reset)() = nullptr;
  char* (*ExtFuncName)(char*) = nullptr;
  void (*SetInfoList)(TStrings*) = nullptr;
  char* (*SetIspFileExt)(char*) = nullptr;

  // Binds every export (nullptr where absent); returns the names not found.
  std::vector<std::string> Bind(const PluginLibrary& lib) {
    return lib.BindAll({{"SUMcuName", SUMcuName},
                        {"SetIICInterFace", SetIICInterFace},
                        {"SetMainFrm", SetMainFrm},
                        {"SupportReset", SupportReset},
                        {"SupportErase", SupportErase},
                        {"SupportExtFunc", SupportExtFunc},
                        {"About", About},
                        {"Setup", Setup},
                        {"ExtFunc", ExtFunc},
                        {"Write", Write},
                        {"Erase", Erase},
                        {"Reset", Reset},
                        {"ExtFuncName", ExtFuncName},
                        {"SetInfoList", SetInfoList},
                        {"SetIspFileExt", SetIspFileExt}});
  }
  // What the host hands a plug-in before it works (no log: none handed).
  void Lend(TIICBase* adapter, TForm* form, TStrings* log = nullptr) const {
    SetIICInterFace(adapter);
    SetMainFrm(form);
    if (log != nullptr) SetInfoList(log);
  }
};

// A text export as the host calls it, into a buffer of 300 bytes: it returns
// the buffer, holding `text`, and writes nothing past the text's NUL.
inline void ExpectTextExport(char* (*fn)(char*), const std::string& text) {
  char buffer[300];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(fn(buffer), buffer);
  EXPECT_EQ(std::string(buffer), text);
  for (std::size_t i = text.size() + 1; i < sizeof buffer; ++i)
    ASSERT_EQ(buffer[i], 'x') << text << ": written past its NUL";
}
