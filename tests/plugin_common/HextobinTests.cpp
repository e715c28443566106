// LoadImageFile and VoHexToBin: extension choice, the HEX reading rules with
// their quirks, the 65,535-byte capacity, and the whole/partial flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Hextobin.h"
#include "ScratchFolder.h"

namespace {

// A record with a correct Intel HEX checksum (type byte included).
std::string Record(unsigned address, const std::vector<std::uint8_t>& data, unsigned type = 0,
                   const char* eol = "\n", int checksumError = 0) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  std::string line = head;
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  for (std::uint8_t b : data) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum += b;
  }
  char check[4];
  std::snprintf(check, sizeof check, "%02X", (0x100 - sum - checksumError) & 0xFF);
  return line + check + eol;
}

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t value) {
  return std::vector<std::uint8_t>(count, value);
}

// Records of 16 bytes over [from, to), byte at address a = a * 7 + 1.
std::string Range(unsigned from, unsigned to) {
  std::string text;
  for (unsigned a = from; a < to; a += 16) {
    std::vector<std::uint8_t> data;
    for (unsigned i = a; i < a + 16 && i < to; ++i)
      data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    text += Record(a, data);
  }
  return text;
}
std::uint8_t RangeByte(unsigned a) { return static_cast<std::uint8_t>(a * 7 + 1); }

const std::string End = ":00000001FF\n";
const std::string Sample = Record(0x0000, {0x12, 0x34, 0x56}) + Record(0x0003, {0x78}) + End;
const std::vector<std::pair<int, int>> SampleBytes = {
    {0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}, {4, 0xEE}};

// The caller's buffer starts out as 0xEE everywhere, so that untouched bytes
// show; it is a full 64 KB bank so that offset 0xFFFF can be checked.
constexpr std::uint8_t Untouched = 0xEE;

enum class Kind { File, Missing, Folder, Pipe };

struct HexCase {
  std::string name;
  std::string fileName;
  std::string content;
  int length;
  bool whole;
  std::vector<std::pair<int, int>> bytes;  // offset, expected value
  Kind kind = Kind::File;
  int top = -1;  // the file's byte at 0xFFFF, left out of the image
};

std::vector<HexCase> Cases() {
  std::string raw64k(0x10000, '\0');
  for (std::size_t i = 0; i < raw64k.size(); ++i)
    raw64k[i] = static_cast<char>(RangeByte(static_cast<unsigned>(i)));
  const std::string raw65535 = raw64k.substr(0, 0xFFFF);
  const std::string rawSample = Sample;
  const std::vector<std::pair<int, int>> rawBytes = {{0, ':'},
                                                     {1, '0'},
                                                     {static_cast<int>(rawSample.size()) - 1, '\n'},
                                                     {static_cast<int>(rawSample.size()), 0xEE}};
  const int rawLength = static_cast<int>(rawSample.size());

  return {
      {"UpperCaseHex", "image.HEX", Sample, 4, true, SampleBytes},
      {"MixedCaseHex", "image.Hex", Sample, 4, true, SampleBytes},
      {"H00IsHex", "image.h00", Sample, 4, true, SampleBytes},
      {"H01IsHex", "image.H01", Sample, 4, true, SampleBytes},
      {"HexBakIsRaw", "image.hex.bak", rawSample, rawLength, true, rawBytes},
      {"BinIsRaw", "image.bin", rawSample, rawLength, true, rawBytes},
      {"NoExtensionIsRaw", "image", rawSample, rawLength, true, rawBytes},
      {"DotInFolderOnlyIsRaw", "dir.hex/image", rawSample, rawLength, true, rawBytes},
      {"NoEndRecordLoadsAll",
       "a.hex",
       Record(0, {1, 2}) + Record(2, {3}),
       3,
       true,
       {{0, 1}, {2, 3}, {3, 0xEE}}},
      {"GapsAndOrder",
       "a.hex",
       Record(0x20, {0xA1, 0xA2}) + Record(0x00, {0xB0}) + End,
       0x22,
       true,
       {{0, 0xB0}, {1, 0x00}, {0x1F, 0x00}, {0x20, 0xA1}, {0x21, 0xA2}, {0x22, 0xEE}}},
      {"ExtendedLinearAddressFirst",
       "a.hex",
       Record(0, {0, 0}, 4) + Record(0, {1}) + End,
       0,
       false,
       {{0, 0xEE}}},
      {"ExtendedLinearAddressAfterData",
       "a.hex",
       Range(0, 0x8000) + Record(0, {0x00, 0x01}, 4) + Range(0x8000, 0x8010),
       0x8000,
       false,
       {{0, 0x00}, {1, 0x01}, {2, RangeByte(2)}, {0x7FFF, RangeByte(0x7FFF)}, {0x8000, 0xEE}}},
      {"OtherRecordTypesEndTheLoad",
       "a.hex",
       Record(0, {1}) + Record(0, {0x10, 0}, 2) + Record(1, {2}),
       1,
       false,
       {{0, 0x10}, {1, 0xEE}}},
      // A start address written after the data, as many tools do, is
      // rejected too, and its address bytes have already overwritten the
      // image's first bytes: such a load is never whole.
      {"StartAddressAfterDataIsNotWhole",
       "a.hex",
       Record(0, {1, 2}) + Record(0, {0, 0, 0x38, 0}, 3) + End,
       2,
       false,
       {{0, 0}, {1, 0}, {2, 0xEE}}},
      {"BadChecksumMidFile",
       "a.hex",
       Record(0, Bytes(16, 0x11)) + Record(0x10, Bytes(16, 0x22), 0, "\n", 1) +
           Record(0x20, Bytes(16, 0x33)) + End,
       0x10,
       false,
       {{0x0F, 0x11}, {0x10, 0xEE}, {0x20, 0xEE}}},
      {"RejectedBytesBelowLengthShow",
       "a.hex",
       Record(0x40, {0x44}) + Record(0, {0x55, 0x66}, 0, "\n", 1) + End,
       0x41,
       false,
       {{0, 0x55}, {1, 0x66}, {2, 0x00}, {0x40, 0x44}, {0x41, 0xEE}}},
      {"BlankInFieldRejects",
       "a.hex",
       Record(0, {1}) + ":01 00100002E\n",
       1,
       false,
       {{0, 1}, {1, 0xEE}}},
      {"LowerCaseEndRecord", "a.hex",
       Record(0x0000, {0x12, 0x34, 0x56}) + Record(0x0003, {0x78}) + ":00000001ff\n" +
           Record(0x10, {0x99}),
       4, true, SampleBytes},
      {"EndRecordOtherAddress", "a.hex",
       Record(0x0000, {0x12, 0x34, 0x56}) + Record(0x0003, {0x78}) + Record(0x1234, {}, 1) +
           Record(0x10, {0x99}),
       4, true, SampleBytes},
      {"LinesAfterEndRecordIgnored",
       "a.hex",
       Record(0, {1}) + End + Record(1, {2}),
       1,
       true,
       {{0, 1}, {1, 0xEE}}},
      {"ShortLinesSkipped",
       "a.hex",
       Record(0, {1}) + "\n\r\nab\n  \r\n\r\n" + Record(1, {2}, 0, "\r\n") + End,
       2,
       true,
       {{0, 1}, {1, 2}}},
      {"Record122BytesLoads",
       "a.hex",
       Record(0, Bytes(122, 0x5A), 0, "\r\n") + End,
       122,
       true,
       {{0, 0x5A}, {121, 0x5A}, {122, 0xEE}}},
      {"Record123BytesEndsLoad", "a.hex", Record(0, Bytes(123, 0x5A)) + End, 0, false, {{0, 0xEE}}},
      // A line is cut after 255 characters: the next record, on the same
      // line, starts a piece of its own.
      {"PieceEndsAt255Characters",
       "a.hex",
       Record(0, Bytes(122, 0x5A), 0, "") + Record(0x100, {0x42}) + End,
       0x101,
       true,
       {{121, 0x5A}, {122, 0x00}, {0x100, 0x42}}},
      {"FiveCharacterLineEndsLoad",
       "a.hex",
       Record(0, {1}) + "1234\n" + Record(1, {2}) + End,
       1,
       false,
       {{0, 1}, {1, 0xEE}}},
      {"EndRecordWithWrongChecksumEndsLoad",
       "a.hex",
       Record(0, {1}) + ":00000001FE\n" + Record(1, {2}) + End,
       1,
       false,
       {{0, 1}, {1, 0xEE}}},
      {"FullImageIs65535",
       "a.hex",
       Range(0, 0x10000) + End,
       0xFFFF,
       true,
       {{0, RangeByte(0)}, {0xFFFE, RangeByte(0xFFFE)}, {0xFFFF, 0xEE}},
       Kind::File,
       RangeByte(0xFFFF)},
      {"RecordAcrossTopDropsLastByte",
       "a.hex",
       Record(0xFFF8, Bytes(16, 0x77)) + End,
       0xFFFF,
       true,
       {{0, 0x00}, {0xFFF7, 0x00}, {0xFFF8, 0x77}, {0xFFFE, 0x77}, {0xFFFF, 0xEE}},
       Kind::File,
       0x77},
      {"TopByteAloneFillsTheImageWithZeros",
       "a.hex",
       Record(0x10, {0x01}) + Record(0xFFFF, {0x5A}) + End,
       0xFFFF,
       true,
       {{0x10, 0x01}, {0x11, 0x00}, {0xFFFE, 0x00}, {0xFFFF, 0xEE}},
       Kind::File,
       0x5A},
      {"LastTopByteWins",
       "a.hex",
       Record(0xFFFF, {0x5A}) + Record(0xFFFE, {0x01, 0xFF}) + End,
       0xFFFF,
       true,
       {{0xFFFE, 0x01}, {0xFFFF, 0xEE}},
       Kind::File,
       0xFF},
      {"Raw64KIs65535",
       "a.bin",
       raw64k,
       0xFFFF,
       true,
       {{0, RangeByte(0)}, {0xFFFE, RangeByte(0xFFFE)}, {0xFFFF, 0xEE}},
       Kind::File,
       RangeByte(0xFFFF)},
      {"Raw65535HasNoTopByte",
       "a.bin",
       raw65535,
       0xFFFF,
       true,
       {{0xFFFE, RangeByte(0xFFFE)}, {0xFFFF, 0xEE}}},
      {"RawEmpty", "a.bin", "", 0, true, {{0, 0xEE}}},
      {"HexEmpty", "a.hex", "", 0, true, {{0, 0xEE}}},
      {"MissingHex", "gone.hex", "", 0, false, {{0, 0xEE}}, Kind::Missing},
      {"MissingRaw", "gone.bin", "", 0, false, {{0, 0xEE}}, Kind::Missing},
      {"FolderHex", "folder.hex", "", 0, false, {{0, 0xEE}}, Kind::Folder},
      {"FolderRaw", "folder.bin", "", 0, false, {{0, 0xEE}}, Kind::Folder},
      // Nobody writes into the pipes: a loader that opened them would wait
      // for good.
      {"PipeHex", "pipe.hex", "", 0, false, {{0, 0xEE}}, Kind::Pipe},
      {"PipeRaw", "pipe.bin", "", 0, false, {{0, 0xEE}}, Kind::Pipe},
  };
}

class LoadImageFileCase : public ::testing::TestWithParam<HexCase> {};

TEST_P(LoadImageFileCase, LengthBytesAndWholeFlag) {
  const HexCase& c = GetParam();
  TScratchFolder dir;
  const std::string path = dir.File(c.fileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (c.kind == Kind::File) dir.Put(c.fileName, c.content);
  if (c.kind == Kind::Folder) std::filesystem::create_directory(path);
  if (c.kind == Kind::Pipe) dir.Pipe(c.fileName);

  std::vector<std::uint8_t> buffer(0x10000, Untouched);
  int length = -1;
  bool whole = !c.whole;
  int top = -2;
  LoadImageFile(path, buffer.data(), &length, &whole, &top);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(whole, c.whole);
  EXPECT_EQ(top, c.top);
  for (auto [offset, value] : c.bytes) EXPECT_EQ(buffer[offset], value) << "offset " << offset;

  // Without the flags the same image and length arrive.
  std::vector<std::uint8_t> again(0x10000, Untouched);
  int lengthAgain = -1;
  LoadImageFile(path, again.data(), &lengthAgain);
  EXPECT_EQ(lengthAgain, c.length);
  EXPECT_EQ(again, buffer);
}

INSTANTIATE_TEST_SUITE_P(Images, LoadImageFileCase, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A reader used for several loads keeps the largest length, starts each load
// from a zero-filled buffer, and keeps both when a file cannot be opened.
TEST(VoHexToBin, ReuseKeepsLargestLengthAndClearsBuffer) {
  TScratchFolder dir;
  VoHexToBin hex;
  EXPECT_EQ(hex.Length, 0);
  EXPECT_FALSE(hex.Ok);

  hex.LoadHexFile(dir.Put("long.hex", Record(0x100, {0xAA}) + End));
  EXPECT_TRUE(hex.Ok);
  EXPECT_EQ(hex.Length, 0x101);

  hex.LoadHexFile(dir.Put("short.hex", Record(0x10, {0xBB}) + End));
  EXPECT_EQ(hex.Length, 0x101);
  EXPECT_EQ(hex.Buffer[0x100], 0x00);
  EXPECT_EQ(hex.Buffer[0x10], 0xBB);

  hex.LoadHexFile(dir.File("missing.hex"));
  EXPECT_FALSE(hex.Ok);
  EXPECT_FALSE(hex.Whole);
  EXPECT_EQ(hex.Length, 0x101);
  EXPECT_EQ(hex.Buffer[0x10], 0xBB);

  // The lower-case end record is rejected (Ok false), yet the file ended there.
  hex.LoadHexFile(dir.Put("lower.hex", Record(0, {1}) + ":00000001ff\n"));
  EXPECT_FALSE(hex.Ok);
  EXPECT_TRUE(hex.Whole);
}

// Field conversion takes the characters as far as the line reaches, so the
// reader's own line pieces decide; these lines are handed in directly.
TEST(VoHexToBin, ParseHexLineFieldRules) {
  VoHexToBin hex;
  EXPECT_TRUE(hex.ParseHexLine("X0100000041BE"));  // start code is not looked at
  EXPECT_EQ(hex.Buffer[0], 0x41);
  EXPECT_TRUE(hex.ParseHexLine(":01000100ab53"));  // lower-case digits
  EXPECT_EQ(hex.Buffer[1], 0xAB);
  EXPECT_FALSE(hex.ParseHexLine(":0100020041"));    // no checksum field at all
  EXPECT_FALSE(hex.ParseHexLine(":0100FF0000"));    // the same, though the fields present sum to 0
  EXPECT_FALSE(hex.ParseHexLine(":01000300-1BB"));  // a sign is no digit
  EXPECT_EQ(hex.Length, 2);
  // A field cut short by the end of the line converts as far as it reaches:
  // 01 + 00 + 04 + F5 + 6 = 0x100.
  EXPECT_TRUE(hex.ParseHexLine(":01000400F56"));
  EXPECT_EQ(hex.Buffer[4], 0xF5);
  EXPECT_EQ(hex.Length, 5);
}

}  // namespace
