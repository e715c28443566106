/*
 * Gives the folder "windows" beside the program file, copied into the caller's buffer when it
 * fits, else the size needed.
 */
#include <cstring>
#include <string>

#include "Sysutils.h"
#include "Winapi.h"

unsigned GetWindowsDirectoryA(char* buffer, unsigned size) {
  const std::string folder = ExtractFilePath(ProgramFileName()) + "windows";
  // A null buffer reports the size needed, NUL included.
  if (buffer == nullptr || folder.size() + 1 > size)
    return static_cast<unsigned>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<unsigned>(folder.size());
}
