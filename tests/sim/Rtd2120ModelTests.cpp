// The simulated RTD2120 on its own, driven byte for byte over the bus: the
// engine's tests rely on it behaving like the chip, so its rules are pinned
// here without the engine in the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "I2cBus.h"
#include "Rtd2120Model.h"

namespace {

using sim::Rtd2120Model;

class Rtd2120ModelTest : public ::testing::Test {
 protected:
  // The chip reads the fixture's Now through the lambda, so each test moves time by adding to Now.
  // The bus gets the chip in the body, after all members are built.
  Rtd2120ModelTest() : Chip([this] { return Now; }) { Bus.Attach(&Chip); }

  bool Write(std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> v(bytes);
    return Bus.Write(address, v.data(), static_cast<int>(v.size()));
  }
  bool WriteVec(std::uint8_t address, const std::vector<std::uint8_t>& v) {
    return Bus.Write(address, v.data(), static_cast<int>(v.size()));
  }
  // A register read is a one-byte write of the index to 0x94, then a one-byte read from 0x95.
  // value starts at 0, so any other result came from the bus read.
  std::uint8_t Read(std::uint8_t reg) {
    Write(0x94, {reg});
    std::uint8_t value = 0;
    Bus.Read(0x95, &value, 1);
    return value;
  }
  // Entry takes two writes in this order: the mode into register 0x90, then 0 into register 0x36.
  // Mode 0x40 selects bank 0 and 0x60 selects bank 1.
  void Enter(std::uint8_t mode = 0x40) {
    Write(0x94, {0x90, mode});
    Write(0x94, {0x36, 0x00});
  }
  // 0x92 on 0x96 sets the address to page times 256, since the low byte is 0x00. The data frame
  // then starts with 0x94. Time moves by the longer of the page and address times, so neither busy
  // bit is still set for the next call.
  void ProgramPage(int page, const std::vector<std::uint8_t>& data) {
    Write(0x96, {0x92, static_cast<std::uint8_t>(page), 0x00});
    std::vector<std::uint8_t> frame{0x94};
    frame.insert(frame.end(), data.begin(), data.end());
    WriteVec(0x94, frame);
    Now += std::max(Chip.Timing.PageMicros, Chip.Timing.AddressMicros);
  }
  // The end address is set with 0xA0 and the start with 0x92, both high byte first. Writing 0x80
  // to register 0xA2 starts the engine, and register 0xA3 holds the result once CrcMicros have
  // passed.
  std::uint8_t DeviceCrc(int start, int end) {
    Write(0x96, {0xA0, static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)});
    Write(0x96, {0x92, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start)});
    Write(0x94, {0xA2, 0x80});
    Now += Chip.Timing.CrcMicros;
    return Read(0xA3);
  }

  std::int64_t Now = 1000;
  sim::I2cBus Bus;
  Rtd2120Model Chip;
};

TEST_F(Rtd2120ModelTest, EntryNeedsTheModeWriteFollowedByRegister36Zero) {
  Write(0x94, {0x90, 0x40});
  EXPECT_EQ(Read(0x90), 0x00) << "mode write alone is not an entry";
  EXPECT_FALSE(Chip.InProgrammingMode());

  Write(0x94, {0x36, 0x00});
  EXPECT_TRUE(Chip.InProgrammingMode());
  EXPECT_EQ(Read(0x90), 0x40);
  EXPECT_EQ(Chip.SelectedBank(), 0);

  Write(0x94, {0x90, 0x60});
  EXPECT_EQ(Read(0x90), 0x60);
  EXPECT_EQ(Chip.SelectedBank(), 1);

  Write(0x94, {0x90, 0x00});
  EXPECT_FALSE(Chip.InProgrammingMode());
  EXPECT_EQ(Read(0x90), 0x00);

  // Register 0x36 alone, or with another value, lets nobody in.
  Write(0x94, {0x36, 0x00});
  EXPECT_FALSE(Chip.InProgrammingMode());
  Write(0x94, {0x90, 0x40});
  // Register 0x36 must receive exactly 0; writing 0x01 after the mode write does not enter.
  Write(0x94, {0x36, 0x01});
  EXPECT_FALSE(Chip.InProgrammingMode());

  Enter(0x60);
  EXPECT_TRUE(Chip.InProgrammingMode());
  EXPECT_EQ(Chip.SelectedBank(), 1);
}

TEST_F(Rtd2120ModelTest, WritesOutsideProgrammingModeAreIgnored) {
  Chip.Bank(0)[0x100] = 0x5A;
  Write(0x94, {0x90, 0xC0});  // erase
  ProgramPage(1, std::vector<std::uint8_t>(256, 0x00));
  EXPECT_EQ(Chip.EraseCount(), 0);
  EXPECT_EQ(Chip.PagesProgrammed(), 0);
  EXPECT_EQ(Chip.Bank(0)[0x100], 0x5A);
  // 0x101 reads 0xFF, so the banks start erased except for bytes a test sets itself.
  EXPECT_EQ(Chip.Bank(0)[0x101], 0xFF);
}

TEST_F(Rtd2120ModelTest, ProgrammingOnlyClearsBitsUntilTheChipIsErased) {
  Enter();
  ProgramPage(2, std::vector<std::uint8_t>(256, 0x0F));
  ProgramPage(2, std::vector<std::uint8_t>(256, 0xF5));
  // 0x0F and then 0xF5 AND to 0x05 across the whole page, 0x200 to 0x2FF. Page 3 at 0x300 is
  // untouched.
  EXPECT_EQ(Chip.Bank(0)[0x200], 0x05);
  EXPECT_EQ(Chip.Bank(0)[0x2FF], 0x05);
  EXPECT_EQ(Chip.Bank(0)[0x300], 0xFF);

  Write(0x94, {0x90, 0x60});
  ProgramPage(0, {0x12, 0x34});  // a short page fills from its start
  EXPECT_EQ(Chip.Bank(1)[0], 0x12);
  EXPECT_EQ(Chip.Bank(1)[1], 0x34);
  EXPECT_EQ(Chip.Bank(1)[2], 0xFF);

  // The erase takes both banks, and keeps its busy bit for its time.
  Write(0x94, {0x90, 0xC0});
  EXPECT_EQ(Chip.EraseCount(), 1);
  EXPECT_EQ(Read(0x90), 0xC0);
  // The erase holds for exactly EraseMicros. One microsecond short, register 0x90 still reads
  // 0xC0, which is 0x40 plus the erase bit 0x80.
  Now += Chip.Timing.EraseMicros - 1;
  EXPECT_EQ(Read(0x90), 0xC0);
  Now += 1;
  EXPECT_EQ(Read(0x90), 0x40) << "erase leaves bank 0 selected";
  EXPECT_EQ(Chip.Bank(0)[0x200], 0xFF);
  EXPECT_EQ(Chip.Bank(1)[0], 0xFF);
}

TEST_F(Rtd2120ModelTest, PageBufferHoldsOnePageAndWrapsWithinIt) {
  Enter();
  // The start is 0x07FE, two bytes before the end of page 7.
  Write(0x96, {0x92, 0x07, 0xFE});
  std::vector<std::uint8_t> frame{0x94, 0x01, 0x02, 0x03};
  EXPECT_TRUE(WriteVec(0x94, frame));
  EXPECT_EQ(Chip.Bank(0)[0x7FE], 0x01);
  EXPECT_EQ(Chip.Bank(0)[0x7FF], 0x02);
  // The third byte wraps to the start of the same page, 0x700, rather than going on to 0x800.
  EXPECT_EQ(Chip.Bank(0)[0x700], 0x03);
  EXPECT_EQ(Chip.Bank(0)[0x800], 0xFF);

  Now += Chip.Timing.PageMicros;
  // 258 bytes are the command byte plus 257 data bytes, one more than a page holds.
  std::vector<std::uint8_t> tooLong(258, 0x00);
  tooLong[0] = 0x94;
  EXPECT_FALSE(WriteVec(0x94, tooLong)) << "the 257th data byte is refused";
}

TEST_F(Rtd2120ModelTest, BusyBitsHoldForTheirTimes) {
  Enter();
  Write(0x96, {0x92, 0x01, 0x00});
  // 0x48 is 0x40 plus the address busy bit 0x08, which clears once AddressMicros have passed.
  EXPECT_EQ(Read(0x90), 0x48) << "address set-up";
  Now += Chip.Timing.AddressMicros;
  EXPECT_EQ(Read(0x90), 0x40);

  std::vector<std::uint8_t> frame(257, 0xAA);
  frame[0] = 0x94;
  WriteVec(0x94, frame);
  // 0x50 is 0x40 plus the page busy bit 0x10.
  EXPECT_EQ(Read(0x90), 0x50) << "page write";
  // A second page while the first still programs is lost.
  frame[1] = 0x00;
  // This frame would have cleared 0x100 to 0x00, yet it still reads 0xAA afterwards.
  WriteVec(0x94, frame);
  EXPECT_EQ(Chip.Bank(0)[0x100], 0xAA);
  Now += Chip.Timing.PageMicros;
  EXPECT_EQ(Read(0x90), 0x40);
}

TEST_F(Rtd2120ModelTest, CrcEngineCoversTheInclusiveRangeOfTheSelectedBank) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xF4 is the value pinned for the nine check digits.
  EXPECT_EQ(Rtd2120Model::Crc8(digits, 9), 0xF4);

  for (int i = 0; i < 9; ++i) Chip.Bank(1)[0x1230 + i] = digits[i];
  Enter(0x60);
  Write(0x96, {0x92, 0x12, 0x30});
  // The range 0x1230 to 0x1238 is inclusive: nine bytes, exactly the digits placed in bank 1.
  Write(0x96, {0xA0, 0x12, 0x38});
  Write(0x94, {0xA2, 0x80});
  EXPECT_EQ(Read(0xA2), 0x80);
  // Before CrcMicros pass, register 0xA2 keeps its 0x80 busy bit and register 0xA3 does not yet
  // hold the result.
  EXPECT_NE(Read(0xA3), 0xF4) << "no result before the engine is done";
  Now += Chip.Timing.CrcMicros;
  EXPECT_EQ(Read(0xA2), 0x00);
  EXPECT_EQ(Read(0xA3), 0xF4);

  // This switches to bank 0 without re-entering. The same range there is nine 0xFF bytes, as is
  // the start of bank 0.
  Write(0x94, {0x90, 0x40});
  EXPECT_EQ(DeviceCrc(0x1230, 0x1238), Rtd2120Model::Crc8(Chip.Bank(0).data(), 9))
      << "bank 0 is all 0xFF there";
}

TEST_F(Rtd2120ModelTest, FaultSwitches) {
  // A silent chip acknowledges nothing and the bus reads all ones.
  Chip.Faults.NoAnswer = true;
  EXPECT_FALSE(Write(0x94, {0x90, 0x40}));
  EXPECT_FALSE(Write(0x96, {0x92, 0x00, 0x00}));
  // With no answer, the one-byte read yields 0xFF in place of the zero it started from.
  EXPECT_EQ(Read(0x90), 0xFF);
  Chip.Faults.NoAnswer = false;

  // EntryStatus replaces the value register 0x90 shows after entry; -1 turns the switch off.
  Chip.Faults.EntryStatus = 0x41;
  Enter();
  EXPECT_TRUE(Chip.InProgrammingMode());
  EXPECT_EQ(Read(0x90), 0x41);
  Chip.Faults.EntryStatus = -1;

  Chip.Faults.StuckErase = Chip.Faults.StuckPage = Chip.Faults.StuckAddress = Chip.Faults.StuckCrc =
      true;
  EXPECT_EQ(Read(0x90), 0x40) << "stuck bits show only once their operation ran";
  EXPECT_EQ(Read(0xA2), 0x00);
  Write(0x94, {0x90, 0xC0});
  ProgramPage(0, {0x00});
  Write(0x94, {0xA2, 0x80});
  Now += 1000000000;
  // After a very long wait, the erase bit 0x80 and the address bit 0x08 remain set, but no page
  // bit 0x10 appears. Register 0xA2 keeps the CRC engine's 0x80.
  EXPECT_EQ(Read(0x90), 0x40 | 0x80 | 0x08);
  EXPECT_EQ(Read(0xA2), 0x80);
  EXPECT_EQ(Chip.PagesProgrammed(), 0) << "erase never finished";
}

TEST_F(Rtd2120ModelTest, StuckPageBitAndCorruptPage) {
  Enter();
  Chip.Faults.StuckPage = true;
  ProgramPage(0, {0x00});
  Now += 1000000000;
  // StuckPage keeps 0x10 set no matter how long the clock runs.
  EXPECT_EQ(Read(0x90), 0x50);
  Chip.Faults.StuckPage = false;

  Chip.Faults.CorruptBank = 1;
  Chip.Faults.CorruptPage = 3;
  Write(0x94, {0x90, 0x60});
  ProgramPage(3, {0x00, 0x00});
  ProgramPage(4, {0x00, 0x00});
  // CorruptBank 1 with CorruptPage 3 turns the first byte of page 3 in bank 1 from 0x00 into 0x01.
  // Its second byte and page 4 are stored as sent.
  EXPECT_EQ(Chip.Bank(1)[0x300], 0x01);
  EXPECT_EQ(Chip.Bank(1)[0x301], 0x00);
  EXPECT_EQ(Chip.Bank(1)[0x400], 0x00);
}

}  // namespace
