#pragma once
// Decoder of the BRN payload: one bit stream, most significant bit of each
// byte first, made of prefix codes that each stand for a nibble or for
// nothing (the filler). Two nibbles make a byte, high half first.
#include <cstddef>
#include <functional>
#include <memory>

// One code of the fixed prefix code, bits in stream order.
struct TVlcCode {
  int Value;  // nibble 0x0-0xF, or VlcFiller
  const char* Bits;
};

constexpr int VlcFiller = -1;
constexpr std::size_t VlcCodeCount = 17;

// Every code is z 0 bits (z = 0..5) and a 1 bit, then 0, 1, 2 or 3 further
// bits. No code begins with six 0 bits: that part of the code space is unused.
extern const TVlcCode VlcCodeTable[VlcCodeCount];

// Where a payload too large to hold continues: asked for the next piece each
// time the bytes given so far are used up, it points Data and Size at it, or
// returns false at the end of the payload.
using TVlcRefill = std::function<bool(const unsigned char*& Data, std::size_t& Size)>;

class TVLCDecode {
 public:
  TVLCDecode() = default;
  ~TVLCDecode() = default;

  // The payload stays its owner's; it must outlive Decode.
  void SetInput(const unsigned char* Data, std::size_t Size);

  // Decodes the whole payload from its start and returns the decoded bytes
  // (exactly *Count of them). Bits at the end that do not complete a byte
  // are dropped. A run of six or more 0 bits followed by a 1 bit matches no
  // code: decoding stops there and BadCode is set, with the bytes before it
  // returned.
  std::unique_ptr<unsigned char[]> Decode(std::size_t* Count);

  // Decodes as Decode does, but of a payload that is the input given by
  // SetInput followed by the pieces Refill gives, and keeps only the first
  // Capacity decoded bytes, in Out: the rest are decoded and judged (BadCode)
  // but not kept, so memory stays bounded however long the payload is.
  // Returns the number of bytes decoded in all.
  std::size_t DecodeInto(unsigned char* Out, std::size_t Capacity, const TVlcRefill& Refill);

  // Set by Decode and DecodeInto when the payload held a bit run that is no
  // code.
  bool BadCode = false;

  // Inner steps of Decode. ReadBit: false at the end of the payload, else
  // Bit holds the next bit. DecodeNibble: 0x0-0xF, or one of the two below.
  bool ReadBit();
  int DecodeNibble();
  static constexpr int EndOfInput = -1;
  static constexpr int NoCode = -2;

  std::size_t BytePos = 0;  // next payload byte to load
  int BitMask = 0;          // next bit of CurByte; 0 loads a new byte first
  unsigned char Bit = 0;
  unsigned char CurByte = 0;
  const unsigned char* Input = nullptr;
  std::size_t InputSize = 0;

 private:
  template <typename Store>
  std::size_t Run(Store store);
  const TVlcRefill* Refill = nullptr;
};
