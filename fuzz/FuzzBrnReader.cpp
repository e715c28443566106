// BRN containers through LoadBrnFile, once as the input stands (header
// checks) and once behind a valid header (the payload decoder), plus the
// decoder on its own. Besides the sanitizers' checks: a payload byte yields
// at most four decoded bytes, decoding is repeatable, the payload handed
// over in pieces decodes as the whole does, and a failed load leaves the
// banks untouched.
#include <algorithm>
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

  // In pieces of a size the input picks, keeping only its first half.
  const std::size_t pieceSize = size ? data[0] % 13 + 1 : 1;
  std::size_t next = 0;
  const TVlcRefill refill = [&](const unsigned char*& piece, std::size_t& pieceLength) {
    if (next >= size) return false;
    piece = data + next;
    pieceLength = std::min(pieceSize, size - next);
    next += pieceLength;
    return true;
  };
  std::vector<unsigned char> kept(count / 2 + 1, 0xA5);
  TVLCDecode pieces;
  pieces.SetInput(nullptr, 0);
  if (pieces.DecodeInto(kept.data(), count / 2, refill) != count || pieces.BadCode != bad)
    __builtin_trap();
  if (count / 2 && std::memcmp(kept.data(), first.get(), count / 2) != 0) __builtin_trap();
  if (kept[count / 2] != 0xA5) __builtin_trap();

  LoadAndCheck(fuzzfile::Write("as-is.brn", data, size));

  std::uint8_t header[BrnHeaderSize] = {};
  std::memcpy(header, BrnMagic, sizeof BrnMagic);
  LoadAndCheck(fuzzfile::Write("payload.brn", data, size, header, sizeof header));
  return 0;
}
