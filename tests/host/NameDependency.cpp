// A library that exports SUMcuName for a library linked against it, which
// itself is no plug-in: the manager must not take a dependency's export for
// the library's own.
#include <cstring>
extern "C" __attribute__((visibility("default"))) char* SUMcuName(char* buffer) {
  std::strcpy(buffer, "BORROWED");
  return buffer;
}
