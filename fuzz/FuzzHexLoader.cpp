// Intel HEX through LoadImageFile, the way a plug-in loads it. Besides the
// sanitizers' checks: the length stays within the capacity, and nothing at
// or beyond the length is written into the caller's buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzFile.h"
#include "Hextobin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzfile::Write("image.hex", data, size);
  std::vector<unsigned char> bank(0x10000, 0xEE);
  int length = -1;
  bool whole = false;
  LoadImageFile(path, bank.data(), &length, &whole);
  if (length < 0 || length > ImageCapacity) __builtin_trap();
  for (std::size_t i = static_cast<std::size_t>(length); i < bank.size(); ++i)
    if (bank[i] != 0xEE) __builtin_trap();

  // The reader on its own, line by line as handed in, with lines longer than
  // the loader ever passes.
  VoHexToBin hex;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\n') {
      hex.ParseHexLine(std::string(text + start, i - start));
      if (hex.Length < 0 || hex.Length > ImageCapacity) __builtin_trap();
      start = i + 1;
    }
  }
  return 0;
}
