/*
 * Decodes the payload into bytes. ReadBit hands out bits, most significant first, and asks the
 * refill for a new piece when the input runs out. DecodeNibble walks the code tree by counting
 * leading zeros. Run pairs nibbles into bytes for a store callback: Decode collects them in a
 * vector, DecodeInto in a bounded buffer.
 */
#include "Vlcunit.h"

#include <algorithm>
#include <cstring>
#include <vector>

const TVlcCode VlcCodeTable[VlcCodeCount] = {
    {0x0, "1"},
    {0x1, "010"},
    {0x2, "0010"},
    {0x3, "00001000"},
    {0x4, "0000110"},
    {0x5, "00001011"},
    {0x6, "00000101"},
    {0x7, "00011"},
    {0x8, "0011"},
    {0x9, "0000111"},
    {0xA, "00001010"},
    {0xB, "00001001"},
    {0xC, "00010"},
    {0xD, "00000111"},
    {0xE, "00000110"},
    {0xF, "011"},
    {VlcFiller, "00000100"},
};

void TVLCDecode::SetInput(const unsigned char* Data, std::size_t Size) {
  Input = Data;
  InputSize = Size;
}

bool TVLCDecode::ReadBit() {
  if (BitMask == 0) {
    while (BytePos >= InputSize) {
      // The loop also passes over pieces of size zero; the refill overwrites Input and InputSize,
      // so later bits come from the new piece.
      if (Refill == nullptr || !(*Refill)(Input, InputSize)) return false;
      BytePos = 0;
    }
    CurByte = Input[BytePos++];
    BitMask = 0x80;
  }
  Bit = (CurByte & BitMask) ? 1 : 0;
  BitMask >>= 1;
  return true;
}

int TVLCDecode::DecodeNibble() {
  for (;;) {
    // Leading zeros pick the branch of the code tree; a long run of them
    // that the input ends in is left-over bits, not a bad code.
    int zeros = 0;
    for (;;) {
      if (!ReadBit()) return EndOfInput;
      if (Bit) break;
      // Capped at six, which already means no code, so a very long zero run cannot overflow the
      // count.
      if (zeros < 6) ++zeros;
    }
    if (zeros >= 6) return NoCode;
    if (zeros == 0) return 0x0;
    if (!ReadBit()) return EndOfInput;
    const int first = Bit;
    switch (zeros) {
      case 1:
        return first ? 0xF : 0x1;
      case 2:
        return first ? 0x8 : 0x2;
      case 3:
        return first ? 0x7 : 0xC;
      case 4: {
        if (!ReadBit()) return EndOfInput;
        if (first) return Bit ? 0x9 : 0x4;
        const int second = Bit;
        if (!ReadBit()) return EndOfInput;
        static const int Tail[4] = {0x3, 0xB, 0xA, 0x5};
        // For 00001011: four zeros, the 1, then first 0, second 1 and last 1 give Tail[3] = 0x5,
        // as in VlcCodeTable.
        return Tail[second * 2 + Bit];
      }
      default: {  // five zeros
        if (!ReadBit()) return EndOfInput;
        static const int Tail[4] = {-1, 0x6, 0xE, 0xD};
        const int value = Tail[first * 2 + Bit];
        if (value >= 0) return value;
        break;  // the filler: stands for nothing, start over
      }
    }
  }
}

template <typename Store>
std::size_t TVLCDecode::Run(Store store) {
  // Each run restarts at the first byte of Input with no bit pending.
  BytePos = 0;
  BitMask = 0;
  Bit = 0;
  CurByte = 0;
  BadCode = false;
  std::size_t count = 0;
  for (;;) {
    const int high = DecodeNibble();
    if (high < 0) {
      BadCode = high == NoCode;
      break;
    }
    const int low = DecodeNibble();
    // A lone high nibble at the end is dropped, since a byte is stored only once both halves have
    // decoded.
    if (low < 0) {
      BadCode = low == NoCode;
      break;
    }
    store(count++, static_cast<unsigned char>(high * 16 + low));
  }
  return count;
}

std::unique_ptr<unsigned char[]> TVLCDecode::Decode(std::size_t* Count) {
  std::vector<unsigned char> bytes;
  // A payload byte yields at most four decoded bytes; a container needs
  // 0x20000 of them, so that is room enough for all but odd payloads.
  bytes.reserve(std::min<std::size_t>(InputSize * 4, 0x20000));
  Run([&bytes](std::size_t, unsigned char byte) { bytes.push_back(byte); });

  // new[] of size zero still yields a valid pointer, so an empty result comes back with *Count 0.
  std::unique_ptr<unsigned char[]> out(new unsigned char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(out.get(), bytes.data(), bytes.size());
  *Count = bytes.size();
  return out;
}

std::size_t TVLCDecode::DecodeInto(unsigned char* Out, std::size_t Capacity,
                                   const TVlcRefill& Refill) {
  this->Refill = &Refill;
  const std::size_t count = Run([Out, Capacity](std::size_t at, unsigned char byte) {
    // Bytes at or beyond Capacity are not stored but are still counted, so the result can exceed
    // Capacity.
    if (at < Capacity) Out[at] = byte;
  });
  this->Refill = nullptr;
  return count;
}
