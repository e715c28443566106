// The line-level bus against a tiny bit-bang master: what the master clocks
// reaches the transaction-level targets as the same transactions, the
// target's answers come back on SDA, and the trace tells the same story.
#include "I2cLineBus.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "RegisterTarget.h"

namespace {

// The simplest master that gets I2C right, one line change per call.
class BitBangMaster {
 public:
  explicit BitBangMaster(sim::I2cLineBus& bus) : Bus(bus), Id(bus.AddDriver("master")) {}
  void Start() {
    Bus.SetSda(Id, true);
    Bus.SetScl(Id, true);
    Bus.SetSda(Id, false);
    Bus.SetScl(Id, false);
  }
  void Stop() {
    Bus.SetSda(Id, false);
    Bus.SetScl(Id, true);
    Bus.SetSda(Id, true);
  }
  bool Bit(bool out) {
    Bus.SetSda(Id, out);
    Bus.SetScl(Id, true);
    bool in = Bus.Sda();
    Bus.SetScl(Id, false);
    return in;
  }
  bool Write(std::uint8_t b) {
    for (int i = 7; i >= 0; --i) Bit((b >> i) & 1);
    return !Bit(true);
  }
  std::uint8_t Read(bool ack) {
    std::uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = static_cast<std::uint8_t>((b << 1) | (Bit(true) ? 1 : 0));
    Bit(!ack);
    return b;
  }
  sim::I2cLineBus& Bus;
  sim::I2cLineBus::DriverId Id;
};

struct LineBusFixture : ::testing::Test {
  sim::I2cBus Bus;
  TRegisterTarget Target{0x4A};
  sim::I2cLineBus Lines{Bus};
  BitBangMaster Master{Lines};
  LineBusFixture() {
    Bus.Attach(&Target);
    Lines.SetTracing(true);
  }
};

TEST_F(LineBusFixture, WriteThenReadReachTheTargetAndComeBackOnSda) {
  Master.Start();
  EXPECT_TRUE(Master.Write(0x94));
  EXPECT_TRUE(Master.Write(0x10));
  EXPECT_TRUE(Master.Write(0xA5));
  EXPECT_TRUE(Master.Write(0x3C));
  Master.Stop();
  EXPECT_EQ(Target.Mem[0x10], 0xA5);
  EXPECT_EQ(Target.Mem[0x11], 0x3C);

  // Pointer write, repeated start, two-byte read (acknowledge, then not).
  Master.Start();
  EXPECT_TRUE(Master.Write(0x94));
  EXPECT_TRUE(Master.Write(0x10));
  Master.Start();
  EXPECT_TRUE(Master.Write(0x95));
  EXPECT_EQ(Master.Read(true), 0xA5);
  EXPECT_EQ(Master.Read(false), 0x3C);
  Master.Stop();

  // The front end fetched exactly the bytes the master clocked.
  EXPECT_EQ(Target.Pointer, 0x12);
  EXPECT_EQ(Target.Stops, 2);
  EXPECT_TRUE(Lines.Sda());
  EXPECT_TRUE(Lines.Scl());
  EXPECT_TRUE(Lines.DrivenSda(Lines.FrontEndDriver()));

  const std::vector<sim::Transaction> expected = {
      {0x94, true, {0x10, 0xA5, 0x3C}, true},
      {0x94, true, {0x10}, false},  // ended by the repeated start
      {0x95, true, {0xA5, 0x3C}, true},
  };
  EXPECT_EQ(Bus.Log(), expected);
  EXPECT_EQ(sim::DecodeTrace(Lines.Trace()), expected);
}

TEST_F(LineBusFixture, NobodyAnswersAnUnknownAddressAndTheBusStaysQuiet) {
  Master.Start();
  EXPECT_FALSE(Master.Write(0x40));
  // Further clocks after the refused address reach nobody.
  EXPECT_FALSE(Master.Write(0x12));
  Master.Stop();
  EXPECT_EQ(Target.Starts, 0);
  ASSERT_EQ(Bus.Log().size(), 1u);
  EXPECT_FALSE(Bus.Log()[0].AddressAcked);
  EXPECT_TRUE(Bus.Log()[0].Data.empty());
  // A read of an absent target reads the released line: all ones.
  Master.Start();
  EXPECT_FALSE(Master.Write(0x41));
  EXPECT_EQ(Master.Read(false), 0xFF);
  Master.Stop();
}

TEST_F(LineBusFixture, ARefusedDataByteIsNotAcknowledgedOnTheWire) {
  Target.AckLimit = 2;  // the pointer and one data byte
  Master.Start();
  EXPECT_TRUE(Master.Write(0x94));
  EXPECT_TRUE(Master.Write(0x00));
  EXPECT_TRUE(Master.Write(0x11));
  EXPECT_FALSE(Master.Write(0x22));
  Master.Stop();
  EXPECT_EQ(Target.Mem[0x01], 0x22);
}

TEST_F(LineBusFixture, LinesAreTheWiredAndOfEveryDriver) {
  auto other = Lines.AddDriver("other");
  Lines.SetScl(other, false);
  EXPECT_FALSE(Lines.Scl());
  Master.Bus.SetScl(Master.Id, true);
  EXPECT_FALSE(Lines.Scl());  // still held by the other driver
  EXPECT_TRUE(Lines.DrivenScl(Master.Id));
  Lines.SetScl(other, true);
  EXPECT_TRUE(Lines.Scl());
  // A driver that releases SDA while another holds it low changes no line.
  const auto edges = Lines.EdgeCount();
  Lines.SetSda(other, false);
  Lines.SetSda(Master.Id, false);
  Lines.SetSda(other, true);
  EXPECT_FALSE(Lines.Sda());
  EXPECT_EQ(Lines.EdgeCount(), edges + 1);
}

TEST_F(LineBusFixture, BothLinesInOneCommandMakeNoCondition) {
  // From SCL low, SDA low: both rise at once. Taken as SDA then SCL, this is
  // a data bit, not a stop; and both falling is SCL then SDA, not a start.
  Master.Start();
  EXPECT_TRUE(Master.Write(0x94));
  Lines.Set(Master.Id, false, false);
  Lines.Set(Master.Id, true, true);
  Lines.Set(Master.Id, false, false);
  Master.Stop();
  ASSERT_EQ(Bus.Log().size(), 1u);
  EXPECT_TRUE(Bus.Log()[0].Stopped);
  EXPECT_EQ(Lines.BothLinesAtOnce(), 2u);  // the first of the three moved SDA alone
  const auto& t = Lines.Trace();
  for (std::size_t i = 1; i < t.size(); ++i) {
    const bool sdaMoved = t[i].Sda != t[i - 1].Sda;
    const bool sclMoved = t[i].Scl != t[i - 1].Scl;
    EXPECT_NE(sdaMoved, sclMoved) << "edge " << i << " moved both lines or none";
  }
}

TEST(LineBusTrace, TimesComeFromTheClockAndStayOrdered) {
  sim::I2cBus bus;
  std::int64_t micros = 5;
  sim::I2cLineBus lines(bus, [&] { return micros; });
  lines.SetTracing(true);
  BitBangMaster m(lines);
  m.Start();  // SDA and SCL fall within the same microsecond
  micros = 7;
  m.Stop();
  const auto& t = lines.Trace();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].TimeNs, 5000);
  EXPECT_EQ(t[1].TimeNs, 5001);
  EXPECT_EQ(t[2].TimeNs, 7000);
  EXPECT_EQ(t[3].TimeNs, 7001);
  EXPECT_EQ(t[0].Driver, m.Id);
}

TEST(LineBusTrace, VcdFromMemoryAndStreamedAgree) {
  sim::I2cBus bus;
  TRegisterTarget target(0x4A);
  bus.Attach(&target);
  sim::I2cLineBus lines(bus);
  std::ostringstream streamed;
  lines.SetTracing(true);
  lines.StreamVcd(&streamed);
  BitBangMaster m(lines);
  m.Start();
  m.Write(0x94);
  m.Stop();
  lines.StreamVcd(nullptr);
  std::ostringstream fromMemory;
  lines.WriteVcd(fromMemory);
  EXPECT_EQ(streamed.str(), fromMemory.str());

  const std::string vcd = fromMemory.str();
  EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 ! scl $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 \" sda $end"), std::string::npos);
  // Start: SDA falls first, at tick 1, while SCL is still high.
  EXPECT_NE(vcd.find("$end\n#1\n0\"\n#2\n0!\n"), std::string::npos) << vcd;
  // One value line per edge, after the initial dump.
  std::size_t values = 0;
  std::istringstream in(vcd.substr(vcd.find("$dumpvars")));
  for (std::string line; std::getline(in, line);)
    if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) ++values;
  EXPECT_EQ(values, 2 + lines.Trace().size());
}

// A trace starts where the lines first move, not at the clock's zero (the
// machine's uptime on the real clock), and ends with a time stamp of its own,
// up to which a reader holds the last levels.
TEST(LineBusTrace, VcdTimeStartsAtTheFirstChangeAndEndsWhenTheStreamStops) {
  sim::I2cBus bus;
  std::int64_t micros = 500'000'000;
  sim::I2cLineBus lines(bus, [&] { return micros; });
  lines.SetTracing(true);
  std::ostringstream streamed;
  micros += 40;
  lines.StreamVcd(&streamed);
  BitBangMaster m(lines);
  micros += 3;
  m.Start();  // SDA falls, then SCL, in the same microsecond
  micros += 2;
  m.Stop();  // SCL rises, then SDA
  micros += 10;
  lines.StreamVcd(nullptr);
  const std::string vcd = streamed.str();
  const std::string body = vcd.substr(vcd.find("$dumpvars"));
  EXPECT_EQ(body, "$dumpvars\n1!\n1\"\n$end\n#1\n0\"\n#2\n0!\n#2001\n1!\n#2002\n1\"\n#12001\n")
      << vcd;

  // From memory: the same start, closed right after the last change.
  std::ostringstream fromMemory;
  lines.WriteVcd(fromMemory);
  const std::string memory = fromMemory.str();
  EXPECT_EQ(memory.substr(memory.find("$dumpvars")),
            "$dumpvars\n1!\n1\"\n$end\n#1\n0\"\n#2\n0!\n#2001\n1!\n#2002\n1\"\n#2003\n");

  // Nothing moved: the file still ends with a time stamp.
  sim::I2cLineBus quiet(bus, [&] { return micros; });
  std::ostringstream empty;
  quiet.StreamVcd(&empty);
  quiet.StreamVcd(nullptr);
  EXPECT_EQ(empty.str().substr(empty.str().find("$dumpvars")), "$dumpvars\n1!\n1\"\n$end\n#1\n");
}

}  // namespace
