// BRN container reader and its prefix-code decoder: hand-made byte fixtures,
// the header rules, the 0x20000-byte minimum, and round trips through the
// test writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BrnWriter.h"
#include "Brnunit.h"
#include "ScratchFolder.h"
#include "Vlcunit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Decode(const Bytes& payload, bool* badCode = nullptr) {
  TVLCDecode decoder;
  decoder.SetInput(payload.data(), payload.size());
  std::size_t count = 0;
  auto out = decoder.Decode(&count);
  if (badCode) *badCode = decoder.BadCode;
  return Bytes(out.get(), out.get() + count);
}

Bytes Repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 32,768 payload bytes 0xFF: eight one-bit codes for 0x0 each, exactly
// 0x20000 decoded zero bytes.
const Bytes AllZeroBanks = Repeat(32768, 0xFF);

// Loads a container file into banks that start out as 0xAA, so that a
// failure that wrote to them shows.
struct TLoad {
  bool ok = false;
  Bytes bank0 = Bytes(BrnBankSize, 0xAA);
  Bytes bank1 = Bytes(BrnBankSize, 0xAA);
  bool Untouched() const {
    return bank0 == Bytes(BrnBankSize, 0xAA) && bank1 == Bytes(BrnBankSize, 0xAA);
  }
};

TLoad Load(const std::string& path) {
  TLoad l;
  l.ok = LoadBrnFile(path, l.bank0.data(), l.bank1.data());
  return l;
}

// A field of this process's /proc status in KiB, -1 where there is none.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Loads the file in a child process of its own and tells how far the load
// raised the child's resident memory at its highest (VmHWM against the
// memory it started with), in KiB; -1 where that could not be measured.
struct TMeasuredLoad {
  TLoad Load;
  long GrowthKiB = -1;
};
TMeasuredLoad LoadInChild(const std::string& path) {
  TMeasuredLoad m;
  int channel[2];
  if (pipe(channel) != 0) return m;
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    const long before = StatusKiB("VmRSS:");
    TMeasuredLoad child;
    child.Load = Load(path);
    const long peak = StatusKiB("VmHWM:");
    child.GrowthKiB = before < 0 || peak < 0 ? -1 : peak - before;
    const bool sent = write(channel[1], &child.Load.ok, 1) == 1 &&
                      write(channel[1], &child.GrowthKiB, sizeof child.GrowthKiB) ==
                          static_cast<ssize_t>(sizeof child.GrowthKiB) &&
                      write(channel[1], child.Load.bank0.data(), BrnBankSize) ==
                          static_cast<ssize_t>(BrnBankSize) &&
                      write(channel[1], child.Load.bank1.data(), BrnBankSize) ==
                          static_cast<ssize_t>(BrnBankSize);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  auto readAll = [&](void* to, std::size_t size) {
    auto* bytes = static_cast<char*>(to);
    while (size > 0) {
      const ssize_t n = read(channel[0], bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  const bool got = readAll(&m.Load.ok, 1) && readAll(&m.GrowthKiB, sizeof m.GrowthKiB) &&
                   readAll(m.Load.bank0.data(), BrnBankSize) &&
                   readAll(m.Load.bank1.data(), BrnBankSize);
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) m.GrowthKiB = -1;
  return m;
}

class Brn : public ::testing::Test {
 protected:
  TLoad LoadBytes(const Bytes& file) { return Load(dir.Put("image.brn", file)); }
  TScratchFolder dir;
};

TEST(VlcDecode, CodeTableIsTheFixedCode) {
  ASSERT_EQ(VlcCodeCount, 17u);
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(VlcCodeTable[v].Value, v);
    EXPECT_EQ(std::string(VlcCodeTable[v].Bits), brntest::NibbleCodes[v]) << "nibble " << v;
  }
  EXPECT_EQ(VlcCodeTable[16].Value, VlcFiller);
  EXPECT_EQ(std::string(VlcCodeTable[16].Bits), brntest::FillerCode);

  // Every nibble through the decoder, each pair one byte.
  brntest::TBrnWriter w;
  for (int v = 0; v < 16; ++v) w.Nibble(v);
  EXPECT_EQ(Decode(w.Payload()), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
}

TEST(VlcDecode, WorkedExamples) {
  // 010 011 0010 0011 1 1
  EXPECT_EQ(Decode({0x4C, 0x8F}), (Bytes{0x1F, 0x28, 0x00}));
  EXPECT_EQ(Decode({0xFF}), (Bytes{0, 0, 0, 0}));
  // 0xFF costs six bits: 011 011, then two left-over bits.
  EXPECT_EQ(Decode({0x6C}), (Bytes{0xFF}));
  EXPECT_EQ(Decode(AllZeroBanks), Repeat(0x20000, 0x00));
  EXPECT_EQ(Decode({}), Bytes{});
}

// A payload handed over in pieces decodes as the whole does, wherever the
// pieces split a code; only the first bytes asked for are kept.
TEST(VlcDecode, APayloadInPiecesDecodesAsTheWhole) {
  brntest::TBrnWriter w;
  w.Filler();
  for (int v = 0; v < 16; ++v) w.Nibble(v).Filler(v % 3);
  w.Bits("0000001");  // no code: the end of the good bytes
  const Bytes payload = w.Payload();
  bool wholeBad = false;
  const Bytes whole = Decode(payload, &wholeBad);
  ASSERT_TRUE(wholeBad);
  for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    for (std::size_t kept : {std::size_t{0}, std::size_t{3}, whole.size() + 4}) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", " + std::to_string(kept) +
                   " kept");
      std::size_t next = 0;
      const TVlcRefill refill = [&](const unsigned char*& data, std::size_t& size) {
        if (next >= payload.size()) return false;
        data = payload.data() + next;
        size = std::min(pieceSize, payload.size() - next);
        next += size;
        return true;
      };
      Bytes out(kept, 0xAA);
      TVLCDecode decoder;
      decoder.SetInput(nullptr, 0);
      EXPECT_EQ(decoder.DecodeInto(out.data(), kept, refill), whole.size());
      EXPECT_TRUE(decoder.BadCode);
      const std::size_t stored = std::min(kept, whole.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(stored)),
                Bytes(whole.begin(), whole.begin() + static_cast<long>(stored)));
      EXPECT_EQ(Bytes(out.begin() + static_cast<long>(stored), out.end()),
                Bytes(kept - stored, 0xAA));
    }
  }
}

TEST(VlcDecode, DecodeStartsOverOnEachCall) {
  const Bytes payload = {0x4C, 0x8F};
  TVLCDecode decoder;
  decoder.SetInput(payload.data(), payload.size());
  std::size_t first = 0, second = 0;
  auto a = decoder.Decode(&first);
  auto b = decoder.Decode(&second);
  ASSERT_EQ(first, 3u);
  ASSERT_EQ(second, 3u);
  EXPECT_EQ(Bytes(a.get(), a.get() + 3), Bytes(b.get(), b.get() + 3));
}

TEST(VlcDecode, CodesAcrossByteBoundariesAndLeftOverBits) {
  // 111 00001000 11111 -> 0xE1 0x1F: nibbles 0 0 0 3 0 0 0 0 0; the ninth
  // (a high nibble without its low one) is dropped.
  EXPECT_EQ(Decode({0xE1, 0x1F}), (Bytes{0x00, 0x03, 0x00, 0x00}));
  // The same nibbles with every code starting at each bit offset 0-7.
  for (int shift = 0; shift < 8; ++shift) {
    brntest::TBrnWriter w;
    w.Bits(std::string(static_cast<std::size_t>(shift), '1'));  // leading zero nibbles
    for (int v = 0; v < 16; ++v) w.Nibble(v);
    Bytes expected(static_cast<std::size_t>(shift / 2), 0x00);
    Bytes rest = (shift % 2 == 0) ? Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}
                                  : Bytes{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    EXPECT_EQ(Decode(w.Payload()), Join(expected, rest)) << "shift " << shift;
  }
  // Part of a code at the end is ignored, not misread.
  EXPECT_EQ(Decode({0x6C, 0x00}), (Bytes{0xFF}));
}

TEST(VlcDecode, FillersProduceNothing) {
  brntest::TBrnWriter w;
  w.Filler(3)
      .Nibble(0x1)
      .Filler()
      .Nibble(0xF)
      .Filler(2)
      .Byte(0x28)
      .Filler()
      .Nibble(0)
      .Filler()
      .Nibble(0)
      .Filler(4);
  EXPECT_EQ(Decode(w.Payload()), (Bytes{0x1F, 0x28, 0x00}));
}

TEST(VlcDecode, SixZerosThenOneIsNoCode) {
  bool bad = false;
  // 1 1 000000 1 ...: two zero nibbles, then a run that no code starts with.
  EXPECT_EQ(Decode({0xC0, 0xFF}, &bad), (Bytes{0x00}));
  EXPECT_TRUE(bad);
  // A long run of zeros that the payload ends in is left-over bits.
  EXPECT_EQ(Decode({0xFF, 0x00, 0x00}, &bad), (Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(bad);
}

TEST_F(Brn, AllOnesPayloadGivesZeroBanks) {
  TLoad l = LoadBytes(brntest::Container(AllZeroBanks));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bank0, Repeat(BrnBankSize, 0));
  EXPECT_EQ(l.bank1, Repeat(BrnBankSize, 0));
}

TEST_F(Brn, TooLittleDataFailsAndLeavesBanks) {
  const std::vector<std::pair<const char*, Bytes>> payloads = {
      {"empty", {}},
      // 0x1FFFC bytes, then six zero nibbles: one byte short.
      {"one byte short", Join(Repeat(32767, 0xFF), {0xFC})},
      // ... and a seventh nibble that makes only a high half.
      {"high nibble only", Join(Repeat(32767, 0xFF), {0xFE})},
  };
  for (const auto& [name, payload] : payloads) {
    SCOPED_TRACE(name);
    TLoad l = LoadBytes(brntest::Container(payload));
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.Untouched());
  }
}

TEST_F(Brn, ExtraDecodedBytesAndZeroPaddingIgnored) {
  Bytes banks(2 * BrnBankSize);
  for (std::size_t i = 0; i < banks.size(); ++i)
    banks[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
  brntest::TBrnWriter w;
  for (std::uint8_t b : banks) w.Byte(b);
  for (int i = 0; i < 1000; ++i) w.Byte(0x5C);
  w.Nibble(3);  // a lone high nibble at the very end
  const Bytes payload = Join(w.Payload(), Repeat(64, 0x00));
  TLoad l = LoadBytes(brntest::Container(payload));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bank0, Bytes(banks.begin(), banks.begin() + BrnBankSize));
  EXPECT_EQ(l.bank1, Bytes(banks.begin() + BrnBankSize, banks.end()));
}

TEST_F(Brn, BadCodeAnywhereFails) {
  // Before the banks are complete, and in the tail that would be ignored.
  for (const Bytes& payload :
       {Join(Bytes{0xC0, 0xFF}, AllZeroBanks), Join(AllZeroBanks, Bytes{0x01})}) {
    TLoad l = LoadBytes(brntest::Container(payload));
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.Untouched());
  }
}

TEST_F(Brn, HeaderRules) {
  struct Case {
    const char* name;
    Bytes header;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exact magic", brntest::Header(), true},
      {"bytes 13-255 arbitrary", brntest::Header("ZYR BRN V1.0", 0xA5), true},
      {"byte 12 not 0", brntest::Header("ZYR BRN V1.01"), false},
      {"lower case", brntest::Header("zyr brn v1.0"), false},
      {"other version", brntest::Header("ZYR BRN V1.1"), false},
      {"empty magic", brntest::Header(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLoad l = LoadBytes(brntest::Container(AllZeroBanks, c.header));
    EXPECT_EQ(l.ok, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(l.Untouched());
    }
  }
}

TEST_F(Brn, ShortFilesFail) {
  for (std::size_t size : {std::size_t{0}, std::size_t{12}, std::size_t{255}, std::size_t{256}}) {
    SCOPED_TRACE(size);
    Bytes file = brntest::Header();
    file.resize(size);
    TLoad l = LoadBytes(file);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.Untouched());
  }
}

// Nobody writes into the pipe: a reader that opened it would wait for good.
TEST_F(Brn, MissingFileOrNoRegularFileFails) {
  std::filesystem::create_directory(dir.File("folder.brn"));
  for (const std::string& path : {dir.File("missing.brn"), dir.File("folder.brn"),
                                  dir.Pipe("pipe.brn"), std::string("/dev/zero"), std::string()}) {
    SCOPED_TRACE(path);
    TLoad l = Load(path);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.Untouched());
  }
}

// A container far larger than its banks: 200 MB of payload, the banks, then
// codes for 64 million zero bytes, then zero bits to the end (left-over
// bits: accepted). The whole payload is still judged (a bad code in its
// very last byte refuses it), while the memory the load takes stays far
// below the payload's size.
TEST_F(Brn, ALargePayloadIsJudgedWholeInBoundedMemory) {
  std::mt19937 random(20240612);
  Bytes banks(2 * BrnBankSize);
  for (auto& b : banks) b = static_cast<std::uint8_t>(random());
  brntest::TBrnWriter w;
  for (std::uint8_t b : banks) w.Byte(b);
  w.Bits(std::string((8 - w.BitLength() % 8) % 8, '1'));  // zero nibbles up to a whole byte
  const Bytes file = brntest::Container(Join(w.Payload(), Repeat(16 << 20, 0xFF)));
  constexpr off_t PayloadSize = off_t{200} << 20;
  const std::string path = dir.Put("large.brn", file);
  ASSERT_EQ(truncate(path.c_str(), BrnHeaderSize + PayloadSize), 0);

  for (const bool badCodeAtTheEnd : {false, true}) {
    SCOPED_TRACE(badCodeAtTheEnd ? "a bad code in the last byte" : "valid");
    if (badCodeAtTheEnd) {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const unsigned char last = 0x01;  // after zero bits: six zeros and a 1
      ASSERT_EQ(pwrite(fd, &last, 1, BrnHeaderSize + PayloadSize - 1), 1);
      close(fd);
    }
    const TMeasuredLoad m = LoadInChild(path);
    ASSERT_GE(m.GrowthKiB, 0) << "the load in the child could not be measured";
    EXPECT_LT(m.GrowthKiB, 16 * 1024) << "KiB taken by the load";
    EXPECT_EQ(m.Load.ok, !badCodeAtTheEnd);
    if (badCodeAtTheEnd) {
      EXPECT_TRUE(m.Load.Untouched());
    } else {
      EXPECT_TRUE(m.Load.bank0 == Bytes(banks.begin(), banks.begin() + BrnBankSize));
      EXPECT_TRUE(m.Load.bank1 == Bytes(banks.begin() + BrnBankSize, banks.end()));
    }
  }
}

TEST_F(Brn, RoundTripWithFillersAnywhere) {
  std::mt19937 random(20240611);
  Bytes bank0(BrnBankSize), bank1(BrnBankSize);
  for (auto& b : bank0) b = static_cast<std::uint8_t>(random());
  for (auto& b : bank1) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0xFF);

  const std::vector<std::pair<const char*, brntest::TFillerPlan>> plans = {
      {"none", {}},
      {"before every nibble", {1, 1, 0}},
      {"between the nibbles of every third byte", {3, 1, 0}},
      {"runs of three, and at the end", {7, 3, 5}},
  };
  for (const auto& [name, plan] : plans) {
    SCOPED_TRACE(name);
    TLoad l = LoadBytes(brntest::EncodeBanks(bank0.data(), bank1.data(), plan));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.bank0, bank0);
    EXPECT_EQ(l.bank1, bank1);
  }
}

}  // namespace
