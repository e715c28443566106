// The MTV512 model on the transaction-level bus, driven by hand.
#include <gtest/gtest.h>

#include <vector>

#include "I2cBus.h"
#include "Mtv512Model.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Mtv512ModelTest : public ::testing::Test {
 protected:
  // The lambda reads NowUs each time the model asks for the time, so a test moves the chip's clock
  // by adding to NowUs. NowUs is declared before Chip and so is set first. The bus gets the chip
  // in the body, after every member is built.
  Mtv512ModelTest() : Chip([this] { return NowUs; }) { Bus.Attach(&Chip); }

  bool Send(std::uint8_t addressByte, Bytes data) {
    return Bus.Write(addressByte, data.data(), static_cast<int>(data.size()));
  }
  // Reads five bytes from 0x97. The buffer starts zeroed, so a refused read returns zeros; callers
  // that need to know whether the read was acknowledged pass acked.
  Bytes ReadBack(bool* acked = nullptr) {
    Bytes out(5, 0);
    bool ok = Bus.Read(0x97, out.data(), 5);
    if (acked) *acked = ok;
    return out;
  }
  // Sends the entry key, starts the erase, then moves the clock by exactly EraseMicros so the chip
  // is no longer busy when this returns.
  void EnterAndErase() {
    ASSERT_TRUE(Send(0x94, {0xAC, 0xCA, 0x53}));
    ASSERT_TRUE(Send(0x96, {0x68, 0x00}));
    NowUs += Chip.EraseMicros;
  }
  // Selects the page with 0xA0, then sends the data after a leading 0x00. Only the data write's
  // acknowledge is returned; the selection's is dropped. A page lands at page times 256, so page 5
  // starts at 0x500.
  bool WritePage(int page, const Bytes& data) {
    Bytes framed{0x00};
    framed.insert(framed.end(), data.begin(), data.end());
    Send(0x96, {0xA0, static_cast<std::uint8_t>(page)});
    return Send(0x94, framed);
  }
  // Runs the bytes through the model's own CRC step from a start value of 0xFFFF, so an empty
  // range gives 0xFFFF back.
  static std::uint16_t CrcOf(const Bytes& data, std::uint16_t crc = 0xFFFF) {
    for (std::uint8_t b : data) crc = sim::Mtv512Model::Crc16Update(crc, b);
    return crc;
  }

  std::int64_t NowUs = 1000;
  sim::Mtv512Model Chip;
  sim::I2cBus Bus;
};

TEST_F(Mtv512ModelTest, CrcIsCrc16Cms) {
  // "123456789" is the usual check string, and 0xAEE7 is the value these tests pin for it.
  EXPECT_EQ(CrcOf({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xAEE7);
  EXPECT_EQ(CrcOf({}), 0xFFFF);
}

TEST_F(Mtv512ModelTest, OnlyTheEnterKeyIsAnsweredOutsideProgrammingMode) {
  // Before entry, a command, a data frame and an entry key with its last byte off by one all go
  // unacknowledged.
  EXPECT_FALSE(Send(0x96, {0x68, 0x00}));
  EXPECT_FALSE(Send(0x94, {0x00, 0x00}));
  EXPECT_FALSE(Send(0x94, {0xAC, 0xCA, 0x54}));
  EXPECT_FALSE(Chip.InProgrammingMode());
  EXPECT_EQ(Chip.ErasesDone(), 0);

  EXPECT_TRUE(Send(0x94, {0xAC, 0xCA, 0x53}));
  EXPECT_TRUE(Chip.InProgrammingMode());
  EXPECT_TRUE(Send(0x94, {0xAC, 0xCA, 0x53})) << "entering again is harmless";
  EXPECT_TRUE(Send(0x96, {0xD0}));
  EXPECT_FALSE(Send(0x96, {0x77})) << "unknown command";
  EXPECT_TRUE(Send(0x96, {0x48}));
  EXPECT_FALSE(Chip.InProgrammingMode());
  EXPECT_EQ(Chip.LeavesDone(), 1);
  bool acked = true;
  // acked starts true, so the check can only pass if the read is refused.
  ReadBack(&acked);
  EXPECT_FALSE(acked) << "the read-back port is gone after leaving";
}

TEST_F(Mtv512ModelTest, PagesProgramAndTheReadBackCarriesTheirCrc) {
  Chip.Flash()[0x1234] = 0x00;
  EnterAndErase();
  EXPECT_EQ(Chip.Flash()[0x1234], 0xFF) << "erase sets every byte";
  EXPECT_TRUE(Send(0x94, {0x00, 0x00})) << "data-port reset";
  EXPECT_TRUE(Send(0x96, {0xD0}));
  EXPECT_EQ(Chip.Flash()[0], 0xFF) << "a data-port reset with no page selected programs nothing";

  Bytes page0(256), page5(10);
  for (int i = 0; i < 256; ++i) page0[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 10; ++i) page5[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_TRUE(WritePage(0, page0));
  EXPECT_TRUE(WritePage(5, page5));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Chip.Flash()[i], i);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Chip.Flash()[0x500 + i], 0xF0 + i);
  EXPECT_EQ(Chip.Flash()[0x50A], 0xFF);

  Bytes all = page0;
  all.insert(all.end(), page5.begin(), page5.end());
  const std::uint16_t crc = CrcOf(all);
  // The last two read-back bytes are one running CRC over page 0 then page 5, in the order
  // written, high byte first: 256 plus 10 bytes.
  EXPECT_EQ(ReadBack(), (Bytes{0x01, 0x01, 0x0A, static_cast<std::uint8_t>(crc >> 8),
                               static_cast<std::uint8_t>(crc & 0xFF)}));

  // Data without a fresh selection goes nowhere; more than a page is refused.
  EXPECT_TRUE(Send(0x94, {0x00, 0x12}));
  // 0x12 would have cleared bits at 0x500, but 0x500 still holds 0xF0 because no page was selected
  // after the last data.
  EXPECT_EQ(Chip.Flash()[0x500], 0xF0);
  // 257 bytes is one more than a page. The frame is refused and 0x700 stays erased.
  EXPECT_FALSE(WritePage(7, Bytes(257, 0x00)));
  EXPECT_EQ(Chip.Flash()[0x700], 0xFF);
}

TEST_F(Mtv512ModelTest, ProgrammingOnlyClearsBitsUntilTheNextErase) {
  EnterAndErase();
  WritePage(1, {0xF0});
  WritePage(1, {0x3C});
  // Programming ANDs into what is stored: 0xF0 and then 0x3C leave 0xF0 & 0x3C = 0x30.
  EXPECT_EQ(Chip.Flash()[0x100], 0x30);
  EXPECT_EQ(Chip.Crc(), CrcOf({0xF0, 0x30})) << "the CRC covers what was stored";
  // A second erase brings the byte back to 0xFF and resets the CRC to its start value.
  EnterAndErase();
  EXPECT_EQ(Chip.Flash()[0x100], 0xFF);
  EXPECT_EQ(Chip.Crc(), 0xFFFF);
}

TEST_F(Mtv512ModelTest, PageDataIsRefusedWhileTheEraseRuns) {
  ASSERT_TRUE(Send(0x94, {0xAC, 0xCA, 0x53}));
  ASSERT_TRUE(Send(0x96, {0x68, 0x00}));
  // The clock has not moved, so the erase is still running.
  EXPECT_TRUE(Chip.Busy());
  EXPECT_TRUE(Send(0x94, {0x00, 0x00})) << "a data-port reset is taken while busy";
  EXPECT_TRUE(Send(0x96, {0xD0}));
  EXPECT_FALSE(WritePage(0, {0x11}));
  EXPECT_EQ(Chip.Flash()[0], 0xFF);
  // While the erase runs, the first read-back byte reads 0x03.
  EXPECT_EQ(ReadBack()[0], 0x03);
  NowUs += Chip.EraseMicros;
  EXPECT_FALSE(Chip.Busy());
  EXPECT_TRUE(WritePage(0, {0x11}));
  EXPECT_EQ(Chip.Flash()[0], 0x11);
}

TEST_F(Mtv512ModelTest, Faults) {
  // NoAnswer leaves even the entry key unacknowledged.
  Chip.Faults.NoAnswer = true;
  EXPECT_FALSE(Send(0x94, {0xAC, 0xCA, 0x53}));
  EXPECT_FALSE(Chip.InProgrammingMode());
  Chip.Faults.NoAnswer = false;

  Chip.Faults.CorruptPage = 2;
  EnterAndErase();
  WritePage(2, {0x10, 0x20});
  // With CorruptPage = 2, the first byte of page 2 reads 0x11 instead of 0x10, while the second is
  // stored as sent. The chip's CRC then no longer matches the data sent.
  EXPECT_EQ(Chip.Flash()[0x200], 0x11);
  EXPECT_EQ(Chip.Flash()[0x201], 0x20);
  EXPECT_NE(Chip.Crc(), CrcOf({0x10, 0x20}));
  Chip.Faults.CorruptPage = -1;

  Chip.Faults.WrongStatus = true;
  EnterAndErase();
  WritePage(0, {0xAA});
  const Bytes rb = ReadBack();
  // WrongStatus makes the read-back CRC bytes differ from the CRC of what was written.
  EXPECT_NE(rb[3] * 256 + rb[4], CrcOf({0xAA}));
  Chip.Faults.WrongStatus = false;

  Chip.Faults.StuckBusy = true;
  EnterAndErase();
  // StuckBusy keeps the chip busy even after a hundred erase times. Page data is refused, and
  // flash and CRC keep their erased values.
  NowUs += 100 * Chip.EraseMicros;
  EXPECT_FALSE(WritePage(0, {0x00}));
  EXPECT_EQ(Chip.Flash()[0], 0xFF);
  EXPECT_EQ(Chip.Crc(), 0xFFFF);
}

}  // namespace
