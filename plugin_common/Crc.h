#pragma once
// The plug-ins' checksums, computed byte by byte through a 256-entry table
// derived from the polynomial, most significant bit first (not reflected).
#include <array>
#include <cstddef>
#include <cstdint>

template <typename T>
constexpr std::array<T, 256> MakeCrcTable(T polynomial) {
  constexpr int width = 8 * sizeof(T);
  constexpr T top = static_cast<T>(T{1} << (width - 1));
  std::array<T, 256> table{};
  for (int i = 0; i < 256; ++i) {
    T value = static_cast<T>(static_cast<T>(i) << (width - 8));
    for (int bit = 0; bit < 8; ++bit)
      value =
          (value & top) ? static_cast<T>((value << 1) ^ polynomial) : static_cast<T>(value << 1);
    table[i] = value;
  }
  return table;
}

// CRC-16, polynomial 0x8005: the table of CRC-16/CMS.
inline constexpr std::array<std::uint16_t, 256> Crc16Table = MakeCrcTable<std::uint16_t>(0x8005);

// CRC-16/CMS over count bytes, continuing from crc: start at 0xFFFF and chain
// calls over several ranges; there is no final XOR. Both engines' running
// checksums are this one.
constexpr std::uint16_t Crc16Cms(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ Crc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}
