// The CyUSB board's firmware on the transaction bus: what each command
// packet does on the bus and which reply it leaves on endpoint 0x86.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CyUsbBoard.h"
#include "I2cBus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A target at 0x4A that acknowledges every byte but 0xEE and reads back
// 0x10, 0x11, ...
class TTarget : public sim::I2cTarget {
 public:
  // Only 7-bit address 0x4A answers, so the address bytes 0x94 and 0x95 reach it (0x94 >> 1 =
  // 0x4A), while 0x30 and 0x31 find nobody.
  bool Claims(std::uint8_t address7) const override { return address7 == 0x4A; }
  // Resetting Next here makes every transaction's reads start again at 0x10, whatever an earlier
  // one read.
  bool Start(std::uint8_t, bool) override {
    Next = 0x10;
    return true;
  }
  // Refusing 0xEE lets a case show a write that ends at the first byte the target does not
  // acknowledge.
  bool WriteByte(std::uint8_t byte) override { return byte != 0xEE; }
  std::uint8_t ReadByte(bool) override { return Next++; }
  void Stop() override {}
  std::uint8_t Next = 0x10;
};

// Requested is the length asked of BulkIn; Bus is the exact transaction log the command must
// leave.
struct TCase {
  const char* Name;
  Bytes Command;
  int Requested;
  std::string Reply;  // "" when the IN transfer is refused
  std::vector<sim::Transaction> Bus;
};

TEST(CyUsbBoard, CommandsOnTheBusAndTheirReplies) {
  // Each command is an opcode, an address byte and a little-endian length, then any data; the
  // reply echoes the opcode, then 01 for done or 00 for failed, then any bytes read. A length of
  // 0xFF, 0x01 is 511, more than one packet, so the bus stays untouched.
  const TCase cases[] = {
      {"write",
       {0x93, 0x94, 0x02, 0x00, 0x01, 0x02},
       2,
       "93 01",
       {{0x94, true, {0x01, 0x02}, true}}},
      {"write of nothing probes the address",
       {0x93, 0x94, 0x00, 0x00},
       2,
       "93 01",
       {{0x94, true, {}, true}}},
      {"write stops at the first refused byte",
       {0x93, 0x94, 0x03, 0x00, 0x01, 0xEE, 0x02},
       2,
       "93 00",
       {{0x94, true, {0x01, 0xEE}, true}}},
      {"write to nobody", {0x93, 0x30, 0x01, 0x00, 0x01}, 2, "93 00", {{0x30, false, {}, true}}},
      {"write whose length field disagrees", {0x93, 0x94, 0x05, 0x00, 0x01}, 2, "93 00", {}},
      {"read",
       {0x92, 0x95, 0x03, 0x00},
       5,
       "92 01 10 11 12",
       {{0x95, true, {0x10, 0x11, 0x12}, true}}},
      {"read from nobody reads nothing",
       {0x92, 0x31, 0x03, 0x00},
       5,
       "92 00",
       {{0x31, false, {}, true}}},
      {"read whose address asks the target to listen",
       {0x92, 0x94, 0x02, 0x00},
       4,
       "92 01 FF FF",
       {{0x94, true, {}, true}}},
      {"read beyond one packet", {0x92, 0x95, 0xFF, 0x01}, 512, "92 00", {}},
      {"reply longer than asked for",
       {0x92, 0x95, 0x03, 0x00},
       4,
       "",
       {{0x95, true, {0x10, 0x11, 0x12}, true}}},
      {"speed", {0x94, 0x2C, 0x01}, 2, "94 01", {}},
      {"unknown command", {0x55, 0x00}, 2, "55 00", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh bus, target and board per case keep the log and any pending reply from leaking into
    // the next case.
    sim::I2cBus bus;
    TTarget target;
    bus.Attach(&target);
    sim::CyUsbBoard board(bus);
    ASSERT_TRUE(board.BulkOut(0x02, c.Command.data(), static_cast<int>(c.Command.size())));
    // 600 bytes leave room for the largest request, 512.
    Bytes reply(600, 0);
    const int n = board.BulkIn(0x86, reply.data(), c.Requested);
    if (c.Reply.empty()) {
      EXPECT_EQ(n, sim::UsbDevice::Stalled);
    } else {
      ASSERT_GT(n, 0);
      reply.resize(static_cast<std::size_t>(n));
      EXPECT_EQ(sim::Hex(reply), c.Reply);
    }
    EXPECT_EQ(bus.Log(), c.Bus);
    // Even a stalled IN uses up the command's single reply.
    EXPECT_EQ(board.BulkIn(0x86, reply.data(), 512), sim::UsbDevice::NothingToSend)
        << "one reply per command";
  }
}

TEST(CyUsbBoard, SpeedValueAndEndpoints) {
  sim::I2cBus bus;
  sim::CyUsbBoard board(bus);
  const Bytes speed = {0x94, 0x2C, 0x01};
  // 0x86 is the IN endpoint, so an OUT transfer there is refused.
  EXPECT_FALSE(board.BulkOut(0x86, speed.data(), 3)) << "commands go to 0x02 only";
  EXPECT_TRUE(board.BulkOut(0x02, speed.data(), 3));
  // The speed bytes 0x2C, 0x01 read little-endian give 300.
  EXPECT_EQ(board.Delay(), 300);
  Bytes reply(2);
  EXPECT_EQ(board.BulkIn(0x02, reply.data(), 2), sim::UsbDevice::Stalled);
  EXPECT_EQ(board.BulkIn(0x86, reply.data(), 2), 2);
  EXPECT_EQ(board.VendorId(), 0x04B4);
  EXPECT_EQ(board.Endpoints(), (Bytes{0x02, 0x86}));
}

TEST(CyUsbBoard, HungFirmwareTakesCommandsAndNeverAnswers) {
  sim::I2cBus bus;
  sim::CyUsbBoard board(bus);
  // Silent keeps BulkOut accepting commands but queues no reply.
  board.Faults.Silent = true;
  const Bytes speed = {0x94, 0x03, 0x00};
  EXPECT_TRUE(board.BulkOut(0x02, speed.data(), 3));
  Bytes reply(2);
  EXPECT_EQ(board.BulkIn(0x86, reply.data(), 2), sim::UsbDevice::NothingToSend);
}

}  // namespace
