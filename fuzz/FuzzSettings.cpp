// The settings file: any text as "Zorfel.ini", read through the keys the
// system uses and through names taken from the input, then written to.
// Besides the sanitizers' checks: a written integer reads back, and every key
// a section lists is found by a read.
#include <cstdint>
#include <string>

#include "FuzzFile.h"
#include "Inifiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzfile::Write("Zorfel.ini", data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Names from the input's first bytes, so odd sections and keys get tried.
  const std::string section = text.substr(0, std::min<std::size_t>(size, 6));
  const std::string key = size > 6 ? text.substr(6, 6) : std::string("K");

  TIniFile ini(path);
  ini.ReadString("APP", "LastFile", "");
  ini.ReadInteger("CUSTOM", "PortBase", 0x378);
  ini.ReadBool("OPTION", "EN_SETTING", true);
  ini.ReadString("fire_files", "FILE0", "none");
  ini.ReadString(section, key, "def");
  ini.ReadInteger(section, key, -1);
  for (const std::string& listed : {std::string("FIRE_FILES"), section}) {
    TStringList idents;
    ini.ReadSection(listed, &idents);
    for (int i = 0; i < idents.Count(); ++i)
      if (ini.ReadString(listed, idents.Get(i), "\x01") == "\x01") __builtin_trap();
  }

  const int count = static_cast<int>(size * 2654435761u);
  ini.WriteInteger("RTD2120IB_512", "COUNT", count);
  if (ini.ReadInteger("RTD2120IB_512", "COUNT", count + 1) != count) __builtin_trap();
  ini.WriteString(section, key, text.substr(std::min<std::size_t>(size, 12), 40));
  ini.ReadString(section, key, "def");
  return 0;
}
