// BRN containers through LoadBrnFile, once as the input stands (header
// checks) and once behind a valid header (the payload decoder), plus the
// decoder on its own. Besides the sanitizers' checks: a payload byte yields
// at most four decoded bytes, decoding is repeatable, and a failed load
// leaves the banks untouched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Brnunit.h"
#include "FuzzFile.h"
#include "Vlcunit.h"

namespace {

void LoadAndCheck(const std::string& path) {
  std::vector<unsigned char> bank0(BrnBankSize, 0xA5), bank1(BrnBankSize, 0x5A);
  if (!LoadBrnFile(path, bank0.data(), bank1.data())) {
    for (unsigned char b : bank0)
      if (b != 0xA5) __builtin_trap();
    for (unsigned char b : bank1)
      if (b != 0x5A) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVLCDecode decoder;
  decoder.SetInput(data, size);
  std::size_t count = 0, again = 0;
  auto first = decoder.Decode(&count);
  const bool bad = decoder.BadCode;
  auto second = decoder.Decode(&again);
  if (count > size * 4 || again != count || decoder.BadCode != bad) __builtin_trap();
  if (count && std::memcmp(first.get(), second.get(), count) != 0) __builtin_trap();

  LoadAndCheck(fuzzfile::Write("as-is.brn", data, size));

  std::uint8_t header[BrnHeaderSize] = {};
  std::memcpy(header, BrnMagic, sizeof BrnMagic);
  LoadAndCheck(fuzzfile::Write("payload.brn", data, size, header, sizeof header));
  return 0;
}
