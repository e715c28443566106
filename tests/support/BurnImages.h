#pragma once
// Images for whole burns: random flash contents, the files the plug-ins load
// them from, and the MTV512's CRC-16 that decides whether a burn passes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrnWriter.h"

namespace burntest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomImage(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

inline std::string PutFile(const std::string& folder, const std::string& name,
                           const Bytes& content) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  return path;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A BRN container of both banks (0x10000 bytes each) as folder/image.brn. Put
// together without vector::insert, whose inlining here trips a false
// array-bounds warning of GCC 12.
inline std::string PutBrn(const std::string& folder, const Bytes& bank0, const Bytes& bank1) {
  Bytes both(0x20000);
  std::copy(bank0.begin(), bank0.end(), both.begin());
  std::copy(bank1.begin(), bank1.end(), both.begin() + 0x10000);
  const Bytes header = brntest::Header();
  const Bytes payload = brntest::EncodeBytes(both.data(), both.size());
  Bytes file(header.size() + payload.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(payload.begin(), payload.end(), file.begin() + static_cast<long>(header.size()));
  const std::string path = folder + "/image.brn";
  brntest::WriteBytes(path, file);
  return path;
}

// The MTV512's CRC-16 (polynomial 0x8005, most significant bit first), bit
// by bit, independent of the product's tables; `crc` carries a running one.
inline std::uint16_t Crc16(const std::uint8_t* data, std::size_t length,
                           std::uint16_t crc = 0xFFFF) {
  for (std::size_t j = 0; j < length; ++j) {
    crc ^= static_cast<std::uint16_t>(data[j] << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// Intel HEX of an image: 16-byte data records from address 0, then the end
// record. The data record numbered `badRecord` (from 0), if any, carries a
// wrong checksum.
inline std::string HexText(const Bytes& image, int badRecord = -1) {
  std::string text;
  char field[16];
  int record = 0;
  for (std::size_t at = 0; at < image.size(); at += 16, ++record) {
    const std::size_t n = std::min<std::size_t>(16, image.size() - at);
    std::uint8_t sum = static_cast<std::uint8_t>(n + (at >> 8) + (at & 0xFF));
    std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(n),
                  static_cast<unsigned>(at));
    text += field;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(field, sizeof field, "%02X", image[at + i]);
      text += field;
      sum = static_cast<std::uint8_t>(sum + image[at + i]);
    }
    std::uint8_t check = static_cast<std::uint8_t>(-sum);
    if (record == badRecord) check ^= 0x01;
    std::snprintf(field, sizeof field, "%02X\r\n", check);
    text += field;
  }
  return text + ":00000001FF\r\n";
}

// The image with its last two bytes chosen so that its CRC-16 is `crc`:
// firmware that ends in its own check value, or one that reads like the
// idle bus (0xFFFF) or a cleared buffer (0x0000).
inline Bytes WithCrc16(Bytes image, std::uint16_t crc) {
  const std::size_t n = image.size();
  const std::uint16_t head = Crc16(image.data(), n - 2);
  for (unsigned tail = 0; tail <= 0xFFFF; ++tail) {
    image[n - 2] = static_cast<std::uint8_t>(tail >> 8);
    image[n - 1] = static_cast<std::uint8_t>(tail);
    if (Crc16(image.data() + n - 2, 2, head) == crc) return image;
  }
  throw std::logic_error("no tail gives that CRC");
}

template <class Range>
bool AllErased(const Range& flash) {
  return std::all_of(std::begin(flash), std::end(flash), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace burntest
