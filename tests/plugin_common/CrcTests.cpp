// The checksums both engines share: the published CRC-16/CMS check value,
// chaining over ranges, and the table against the polynomial bit by bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BurnImages.h"
#include "Crc.h"

namespace {

std::uint16_t Crc(std::uint16_t crc, const std::string& bytes) {
  return Crc16Cms(crc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The bitwise definition the table stands for.
std::uint16_t Bitwise(std::uint16_t crc, const std::string& bytes) {
  return burntest::Crc16(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), crc);
}

TEST(Crc16Cms, PublishedCheckValueChainingAndEmptyRange) {
  EXPECT_EQ(Crc(0xFFFF, "123456789"), 0xAEE7);
  EXPECT_EQ(Crc(Crc(0xFFFF, "1234"), "56789"), 0xAEE7);
  EXPECT_EQ(Crc(0x1234, ""), 0x1234);
  static_assert(Crc16Table[1] == 0x8005);
}

TEST(Crc16Cms, TableAgreesWithThePolynomialBitByBit) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::uint16_t start : {0xFFFF, 0x0000, 0xA5A5})
    EXPECT_EQ(Crc(start, all + all), Bitwise(start, all + all)) << start;
}

TEST(Crc8, TableOfPolynomial07) {
  constexpr auto table = MakeCrcTable<std::uint8_t>(0x07);
  std::uint8_t crc = 0;
  for (char c : std::string("123456789")) crc = table[crc ^ static_cast<std::uint8_t>(c)];
  EXPECT_EQ(crc, 0xF4);  // CRC-8/SMBUS check value
}

}  // namespace
