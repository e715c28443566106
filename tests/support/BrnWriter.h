#pragma once
// Test-only writer of BRN containers: the product reads the format but never
// writes it. The code table is kept here on its own, so that a round trip
// through writer and reader checks the reader's table rather than sharing it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brntest {

// Bits of each nibble's code, in stream order, and of the filler.
inline constexpr std::string_view NibbleCodes[16] = {
    "1",    "010",     "0010",     "00001000", "0000110", "00001011", "00000101", "00011",
    "0011", "0000111", "00001010", "00001001", "00010",   "00000111", "00000110", "011"};
inline constexpr std::string_view FillerCode = "00000100";

// Collects a payload bit by bit, most significant bit of each byte first,
// so codes fall across byte boundaries wherever they happen to end.
class TBrnWriter {
 public:
  // Any bits, given as '0' and '1' characters (for bad codes and padding).
  TBrnWriter& Bits(std::string_view bits) {
    for (char c : bits) {
      if (c != '0' && c != '1') throw std::invalid_argument("bits are '0' or '1'");
      if (BitCount % 8 == 0) Bytes.push_back(0);
      if (c == '1') Bytes.back() |= static_cast<std::uint8_t>(0x80u >> (BitCount % 8));
      ++BitCount;
    }
    return *this;
  }
  TBrnWriter& Nibble(int value) { return Bits(NibbleCodes[value & 0xF]); }
  TBrnWriter& Filler(int count = 1) {
    for (int i = 0; i < count; ++i) Bits(FillerCode);
    return *this;
  }
  TBrnWriter& Byte(std::uint8_t value) { return Nibble(value >> 4).Nibble(value & 0xF); }

  // The payload so far; the last byte's unused bits are 0, which the reader
  // ignores as left-over bits.
  const std::vector<std::uint8_t>& Payload() const { return Bytes; }
  std::size_t BitLength() const { return BitCount; }

 private:
  std::vector<std::uint8_t> Bytes;
  std::size_t BitCount = 0;
};

// Where EncodeBanks puts filler codes: every `every`-th nibble is preceded by
// `count` fillers (every = 0: none), and `trailing` fillers follow the data.
struct TFillerPlan {
  std::size_t every = 0;
  int count = 1;
  int trailing = 0;
};

inline std::vector<std::uint8_t> EncodeBytes(const std::uint8_t* data, std::size_t size,
                                             TFillerPlan plan = {}) {
  TBrnWriter w;
  for (std::size_t i = 0; i < size * 2; ++i) {
    if (plan.every && i % plan.every == 0) w.Filler(plan.count);
    w.Nibble(i % 2 ? data[i / 2] & 0xF : data[i / 2] >> 4);
  }
  w.Filler(plan.trailing);
  return w.Payload();
}

// 256-byte header: the given magic text, then zeros (so a 12-character
// magic is NUL-terminated), or `rest` from byte 13 on.
inline std::vector<std::uint8_t> Header(std::string_view magic = "ZYR BRN V1.0",
                                        std::uint8_t rest = 0) {
  std::vector<std::uint8_t> h(256, 0);
  for (std::size_t i = 13; i < h.size(); ++i) h[i] = rest;
  for (std::size_t i = 0; i < magic.size() && i < h.size(); ++i)
    h[i] = static_cast<std::uint8_t>(magic[i]);
  return h;
}

inline std::vector<std::uint8_t> Container(const std::vector<std::uint8_t>& payload,
                                           const std::vector<std::uint8_t>& header = Header()) {
  std::vector<std::uint8_t> file(header);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

// Both banks (0x10000 bytes each) as one container.
inline std::vector<std::uint8_t> EncodeBanks(const std::uint8_t* bank0, const std::uint8_t* bank1,
                                             TFillerPlan plan = {}) {
  std::vector<std::uint8_t> both(bank0, bank0 + 0x10000);
  both.insert(both.end(), bank1, bank1 + 0x10000);
  return Container(EncodeBytes(both.data(), both.size(), plan));
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace brntest
