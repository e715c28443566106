#pragma once
// The RTD2120 burn: a BRN container's two banks, the device-side boot loader,
// the parameter block and the use count put together into one 96 KB
// programming image, which is then programmed bank by bank and checked
// against the CRC-8 the chip computes over each bank.
#include <cstdint>
#include <string>

#include "Buildvariant.h"
#include "Ispunit.h"

inline constexpr int BankImageSize = 0x10000;
// Bank 0 of the chip from offset 0, bank 1 from BankImageSize.
inline constexpr int ProgramImageSize = 0x18000;
inline constexpr int IspPageSize = 256;

// Bank-0 container bytes up to here go to flash bank 0 behind the boot
// loader; the rest of bank 0 (part 2) goes to flash bank 1.
inline constexpr int Part1Limit = 0xF800;
// Where things sit in the image.
inline constexpr int ParameterBlockOffset = 0x7F0;  // page counts, check bytes, option byte
inline constexpr int Part1Offset = 0x800;
inline constexpr int UseCountOffset = 0x10000;
inline constexpr int Part2Offset = 0x10400;
inline constexpr int Bank1DataOffset = 0x10C00;
// The boot loader on the chip reads at most this much of flash bank 1.
inline constexpr int Bank1ProgramLimit = 0x8000;

// What the two trimmed bank lengths make of the image.
struct TImageLayout {
  int Part1Length = 0;  // bank-0 bytes below Part1Limit
  int Part2Length = 0;  // bank-0 bytes from Part1Limit on
  int Bank1Length = 0;
  int Part1Pages = 0;
  int Part2Pages = 0;
  int Bank1Pages = 0;
  int Bank0ProgramLength = 0;  // bytes of flash bank 0 to program
  int Bank1ProgramLength = 0;  // bytes of flash bank 1 to program
};

// The last failure text of a burn; empty until the first failure, never
// cleared, so a later success leaves it in place.
extern std::string LastIspError;

// 0x10000 minus the number of trailing 0xFF bytes of a bank image.
int TrimmedLength(const std::uint8_t* bank);
TImageLayout PlanImage(int bank0Length, int bank1Length);

// Loads the build's boot-loader file from the plug-in folder beside the host
// program to image offset 0. True when the file exists and is shorter than
// the boot-loader area; a longer one is loaded all the same.
bool LoadBootLoader(std::uint8_t* image, TBuildVariant variant);

// Programs length bytes of data into the bank and checks them against the
// chip's CRC. With enterAndErase the chip is put into programming mode and
// erased (twice, with a leave between); with leave it leaves programming mode
// after a good check. On false LastIspError tells which step failed.
bool ProgramBank(TIspUnit& engine, const std::uint8_t* data, int bank, int length,
                 bool enterAndErase, bool leave);

// The whole burn of a BRN container: true only when both banks were
// programmed and the chip's CRC of each matched.
bool WriteBrn(TIspUnit& engine, const std::string& fileName, TBuildVariant variant);
