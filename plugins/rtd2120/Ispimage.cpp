#include "Ispimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Brnunit.h"
#include "Clock.h"
#include "Dumpfile.h"
#include "Hextobin.h"
#include "Sysutils.h"

std::string LastIspError;

namespace {

// The plug-in folder beside the host program. The design names it "MCU" on
// a file system that ignores case, and the host loads its plug-ins from
// "mcu": any spelling serves, the host's own wins.
constexpr const char* PluginFolderName = "mcu";
// The name of the image dump at the root of the design's drive C:.
constexpr const char* DumpFileName = "1.bin";

int PagesOf(int length) { return (length + IspPageSize - 1) / IspPageSize; }

bool Fail(const char* text) {
  LastIspError = text;
  return false;
}

// Places parts, page counts, check bytes, option byte and use count; the
// boot loader is already in the image.
void PlaceContents(std::uint8_t* image, const std::uint8_t* bank0, const std::uint8_t* bank1,
                   const TImageLayout& layout, TIspUnit& engine, TBuildVariant variant) {
  const int part1Bytes = layout.Part1Pages * IspPageSize;
  const int part2Bytes = layout.Part2Pages * IspPageSize;
  const int bank1Bytes = layout.Bank1Pages * IspPageSize;
  std::memcpy(image + Part1Offset, bank0, static_cast<std::size_t>(part1Bytes));
  std::memcpy(image + Part2Offset, bank0 + Part1Limit, static_cast<std::size_t>(part2Bytes));
  std::memcpy(image + Bank1DataOffset, bank1, static_cast<std::size_t>(bank1Bytes));

  std::uint8_t* block = image + ParameterBlockOffset;
  block[0] = static_cast<std::uint8_t>(layout.Part1Pages);
  block[1] = static_cast<std::uint8_t>(layout.Part2Pages);
  block[2] = static_cast<std::uint8_t>(layout.Bank1Pages);
  if (variant == TBuildVariant::V512) {
    // One CRC-16 over both parts of bank 0; the third check byte stays as
    // the boot-loader file left it.
    std::int32_t crc = 0xFFFF;
    Crc16Update(image + Part1Offset, part1Bytes, &crc);
    Crc16Update(image + Part2Offset, part2Bytes, &crc);
    block[3] = static_cast<std::uint8_t>((crc >> 8) & 0xFF);
    block[4] = static_cast<std::uint8_t>(crc & 0xFF);
  } else {
    block[3] = engine.CalcCrc8(image + Part1Offset, part1Bytes);
    block[4] = engine.CalcCrc8(image + Part2Offset, part2Bytes);
    block[5] = engine.CalcCrc8(image + Bank1DataOffset, bank1Bytes);
  }
  block[6] = static_cast<std::uint8_t>(engine.OptionByte & 0xFF);

  image[UseCountOffset] = static_cast<std::uint8_t>((engine.UseCount >> 8) & 0xFF);
  image[UseCountOffset + 1] = static_cast<std::uint8_t>(engine.UseCount & 0xFF);
}

}  // namespace

int TrimmedLength(const std::uint8_t* bank) {
  int length = BankImageSize;
  while (length > 0 && bank[length - 1] == 0xFF) --length;
  return length;
}

TImageLayout PlanImage(int bank0Length, int bank1Length) {
  TImageLayout layout;
  layout.Part1Length = std::min(bank0Length, Part1Limit);
  layout.Part2Length = std::max(bank0Length - Part1Limit, 0);
  layout.Bank1Length = bank1Length;
  layout.Part1Pages = PagesOf(layout.Part1Length);
  layout.Part2Pages = PagesOf(layout.Part2Length);
  layout.Bank1Pages = PagesOf(layout.Bank1Length);
  layout.Bank0ProgramLength = layout.Part1Length + Part1Offset;
  // Bank 1 starts with the use count page; part 2 follows at 0x400 and the
  // container's own bank 1 at 0xC00.
  layout.Bank1ProgramLength = bank1Length > 0 ? bank1Length + (Bank1DataOffset - UseCountOffset)
                                              : layout.Part2Length + (Part2Offset - UseCountOffset);
  return layout;
}

bool LoadBootLoader(std::uint8_t* image, TBuildVariant variant) {
  const std::string programFolder = ExtractFilePath(ProgramFileName());
  const std::string folder = FindNameIgnoringCase(programFolder, PluginFolderName);
  if (folder.empty()) return false;
  const std::string pluginFolder = programFolder + folder + PathDelim;
  const std::string file = FindNameIgnoringCase(pluginFolder, BootLoaderFileName(variant));
  if (file.empty() || !FileExists(pluginFolder + file)) return false;
  int length = 0;
  LoadImageFile(pluginFolder + file, image, &length);
  return length < ParameterBlockOffset;
}

bool ProgramBank(TIspUnit& engine, const std::uint8_t* data, int bank, int length,
                 bool enterAndErase, bool leave) {
  if (enterAndErase) {
    // Two rounds of entry and erase, with a leave between them.
    for (int round = 0; round < 2; ++round) {
      if (round > 0) {
        engine.LeaveIsp();
        Sleep(100);
      }
      if (!engine.EnterIsp()) return Fail("Enter isp error!");
      Sleep(50);
      if (!engine.EraseChip()) return Fail("Erase fail!");
      Sleep(100);
    }
  }
  const bool written = engine.WriteData(data, length, bank);
  const std::uint8_t expected = engine.CalcCrc8(data, length);
  Sleep(20);
  std::uint8_t device = 0;
  if (!engine.ReadDeviceCrc(bank, 0, length - 1, &device)) return Fail("Read Crc fail!");
  if (device != expected) return Fail("Crc Error!");
  Sleep(50);
  if (!written) return Fail("Write fail!");
  if (leave) engine.LeaveIsp();
  return true;
}

bool WriteBrn(TIspUnit& engine, const std::string& fileName, TBuildVariant variant) {
  std::vector<std::uint8_t> bank0(BankImageSize, 0xFF);
  std::vector<std::uint8_t> bank1(BankImageSize, 0xFF);
  if (!LoadBrnFile(fileName, bank0.data(), bank1.data())) return Fail("BRN file format error!");

  const TImageLayout layout = PlanImage(TrimmedLength(bank0.data()), TrimmedLength(bank1.data()));
  if (layout.Bank1ProgramLength > Bank1ProgramLimit) return Fail("BRN file format error!");

  std::vector<std::uint8_t> image(ProgramImageSize, 0xFF);
  // A missing boot loader leaves its area blank, a too long one is used as
  // far as nothing else is placed over it: neither stops the burn.
  LoadBootLoader(image.data(), variant);
  PlaceContents(image.data(), bank0.data(), bank1.data(), layout, engine, variant);
  bank0 = {};
  bank1 = {};

  // A copy of exactly what is about to be programmed; a dump that cannot be
  // written does not stop the burn.
  ReplaceDriveRootFile(DumpFileName, image.data(), image.size());

  if (!ProgramBank(engine, image.data(), 0, layout.Bank0ProgramLength, true, false)) return false;
  return ProgramBank(engine, image.data() + UseCountOffset, 1, layout.Bank1ProgramLength, false,
                     true);
}
