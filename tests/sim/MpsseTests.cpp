// The MPSSE engine on the line-level bus: I2C command streams as the FTDI
// board sends them reach the targets as whole transactions, the target's
// bytes come back through the receive queue, and the engine keeps to the
// chip's command rules (split commands, bad opcodes, loop-back, pin reads).
#include "Mpsse.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "RegisterTarget.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The FTDI adapter's building blocks.
void Rep(Bytes& s, int n, Bytes cmd) {
  for (int i = 0; i < n; ++i) s.insert(s.end(), cmd.begin(), cmd.end());
}
void Start(Bytes& s, std::uint8_t address) {
  Rep(s, 4, {0x80, 0x03, 0x13});
  Rep(s, 3, {0x80, 0x01, 0x13});
  Rep(s, 4, {0x80, 0x00, 0x13});
  Rep(s, 1, {0x13, 0x07, address, 0x13, 0x00, 0xFF});
}
void Stop(Bytes& s) {
  Rep(s, 5, {0x80, 0x00, 0x13});
  Rep(s, 4, {0x80, 0x01, 0x13});
  Rep(s, 6, {0x80, 0x03, 0x13});
}
Bytes WriteStream(std::uint8_t address, const Bytes& data) {
  Bytes s;
  Start(s, address);
  for (std::uint8_t b : data) Rep(s, 1, {0x13, 0x07, b, 0x13, 0x00, 0xFF});
  Stop(s);
  return s;
}
Bytes ReadStream(std::uint8_t address, int n) {
  Bytes s;
  Start(s, address);
  for (int i = 0; i < n; ++i) {
    Rep(s, 2, {0x80, 0x02, 0x13});
    Rep(s, 1, {0x22, 0x07, 0x87});
    Rep(s, 1, {0x13, 0x00, static_cast<std::uint8_t>(i + 1 < n ? 0x00 : 0xFF)});
  }
  Stop(s);
  return s;
}

std::string Show(const std::vector<sim::Transaction>& log) {
  std::string out;
  for (const sim::Transaction& t : log) {
    out += sim::Hex({t.AddressByte}) + (t.AddressAcked ? "+" : "-") + " [" + sim::Hex(t.Data) +
           "]" + (t.Stopped ? " P" : "") + "\n";
  }
  return out;
}

struct Board {
  Board() : Line(Bus), Wiring(Line), Engine(Wiring) {
    Bus.Attach(&Target);
    Line.SetTracing(true);
    Engine.Reset();
    const Bytes open = {0x80, 0x03, 0x13, 0x82, 0x0F, 0x0F, 0x86, 0x0E, 0x00, 0x85};
    Engine.Write(open.data(), open.size());
  }
  void Send(const Bytes& s) { Engine.Write(s.data(), s.size()); }
  Bytes Drain() {
    Bytes out(Engine.Waiting());
    Engine.Read(out.data(), out.size());
    return out;
  }
  TRegisterTarget Target{0x4A};
  sim::I2cBus Bus;
  sim::I2cLineBus Line;
  sim::MpsseI2cWiring Wiring;
  sim::Mpsse Engine;
};

TEST(Mpsse, AdapterStreamsBecomeWholeTransactions) {
  Board b;
  b.Send(WriteStream(0x94, {0x10, 0xA1, 0xB2, 0xC3}));
  b.Send(WriteStream(0x94, {0x10}));
  b.Send(ReadStream(0x95, 3));
  EXPECT_EQ(sim::Hex(b.Drain()), "A1 B2 C3");
  // An address nobody claims: the bytes read are the idle bus, all ones.
  b.Send(ReadStream(0x97, 2));
  EXPECT_EQ(sim::Hex(b.Drain()), "FF FF");

  std::vector<sim::Transaction> expected = {
      {0x94, true, {0x10, 0xA1, 0xB2, 0xC3}, true},
      {0x94, true, {0x10}, true},
      {0x95, true, {0xA1, 0xB2, 0xC3}, true},
      {0x97, false, {}, true},
  };
  EXPECT_EQ(Show(b.Bus.Log()), Show(expected));
  expected.back().Data = {0xFF, 0xFF};
  // A logic analyser on the wires sees the same, so no stray start or stop
  // came from the pin commands.
  EXPECT_EQ(Show(sim::DecodeTrace(b.Line.Trace())), Show(expected));
  EXPECT_TRUE(b.Line.Sda() && b.Line.Scl());
  // No pin command of the adapter's moves both lines at once.
  EXPECT_EQ(b.Line.BothLinesAtOnce(), 0u);
  EXPECT_EQ(b.Engine.BadCommands(), 0u);
  EXPECT_EQ(b.Engine.Divisor(), 14);
}

// The address's ninth clock with the data input sampled (33 00 FF: out on
// the falling edge, in on the rising one) puts the same edges on the wires
// as the plain clock (13 00 FF) and answers what the target did in bit 0 of
// one byte: 0 when it acknowledged, 1 when nobody took the address.
TEST(Mpsse, AcknowledgeSampledInTheNinthClockLeavesTheLinesAsTheyWere) {
  Board plain, sampled;
  for (std::uint8_t address : {0x94, 0x96, 0x95}) {
    SCOPED_TRACE(address);
    Bytes withClock = WriteStream(address, {0x00});
    if (address & 1) withClock = ReadStream(address, 1);
    Bytes withSample = withClock;
    ASSERT_EQ(withSample[33 + 3], 0x13);
    withSample[33 + 3] = 0x33;  // the address's ninth clock
    plain.Send(withClock);
    sampled.Send(withSample);
    const Bytes answer = sampled.Drain();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], address == 0x96 ? 0x01 : 0x00);
    // A read's byte follows its acknowledge.
    EXPECT_EQ(answer.size(), (address & 1) ? 2u : 1u);
    plain.Drain();
  }
  ASSERT_EQ(plain.Line.Trace().size(), sampled.Line.Trace().size());
  for (std::size_t i = 0; i < plain.Line.Trace().size(); ++i) {
    const auto& p = plain.Line.Trace()[i];
    const auto& s = sampled.Line.Trace()[i];
    ASSERT_TRUE(p.TimeNs == s.TimeNs && p.Sda == s.Sda && p.Scl == s.Scl && p.Driver == s.Driver)
        << "edge " << i;
  }
  EXPECT_EQ(sampled.Bus.Log(), plain.Bus.Log());
  EXPECT_EQ(sampled.Engine.BadCommands(), 0u);
}

TEST(Mpsse, CommandsSplitAcrossWritesWaitForTheirRest) {
  Board b;
  b.Target.Mem[0x20] = 0x5C;
  Bytes s = WriteStream(0x94, {0x20});
  const Bytes read = ReadStream(0x95, 1);
  s.insert(s.end(), read.begin(), read.end());
  // Cut inside a pin command, inside a bits-out command and after 0x22.
  for (std::size_t cut : {1u, 40u, 44u, 90u + 39u + 6u + 1u}) {
    SCOPED_TRACE(cut);
    b.Send(Bytes(s.begin(), s.begin() + static_cast<long>(cut)));
    b.Send(Bytes(s.begin() + static_cast<long>(cut), s.end()));
    EXPECT_EQ(sim::Hex(b.Drain()), "5C");
  }
  // A long clock-bytes-out command (0x11) waits for all of its data.
  const auto commands = b.Engine.CommandCount();
  const auto edges = b.Line.EdgeCount();
  b.Send({0x11, 0x02, 0x00, 0xAA});
  b.Send({0xBB});
  EXPECT_EQ(b.Engine.CommandCount(), commands);
  EXPECT_EQ(b.Line.EdgeCount(), edges);
  b.Send({0xCC});
  EXPECT_EQ(b.Engine.CommandCount(), commands + 1);
  EXPECT_GT(b.Line.EdgeCount(), edges);
}

TEST(Mpsse, BadCommandsAnswerFaAndTheOpcode) {
  Board b;
  b.Send({0xAB, 0x87, 0x00});
  EXPECT_EQ(sim::Hex(b.Drain()), "FA AB FA 00");
  EXPECT_EQ(b.Engine.BadCommands(), 2u);
}

TEST(Mpsse, PinReadsAndLoopback) {
  Board b;
  // Idle bus: SCL, SDA and the data input read high; bit 4 is driven low.
  b.Send({0x81, 0x83});
  Bytes pins = b.Drain();
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0] & 0x17, 0x07);
  EXPECT_EQ(pins[1] & 0x0F, 0x0F);

  // The data output as an input drives nothing: clocking 0x96 out and in at
  // once (0x31) reads the idle line, or, with loop-back, the output itself.
  b.Send({0x80, 0x02, 0x11, 0x31, 0x00, 0x00, 0x96});
  EXPECT_EQ(sim::Hex(b.Drain()), "FF");
  b.Send({0x84, 0x31, 0x00, 0x00, 0x96, 0x85});
  EXPECT_EQ(sim::Hex(b.Drain()), "96");
  EXPECT_FALSE(b.Engine.Loopback());
}

TEST(Mpsse, BitReadsFillFromTheLowEnd) {
  Board b;
  b.Target.Mem[0] = 0xA0;
  b.Send(WriteStream(0x94, {0x00}));
  Bytes s;
  Start(s, 0x95);
  Rep(s, 2, {0x80, 0x02, 0x13});
  Rep(s, 1, {0x22, 0x02});  // three bits MSB first: 1 0 1
  Rep(s, 1, {0x22, 0x04});  // the other five: 0 0 0 0 0
  Rep(s, 1, {0x13, 0x00, 0xFF});
  Stop(s);
  b.Send(s);
  EXPECT_EQ(sim::Hex(b.Drain()), "05 00");
}

TEST(Mpsse, BusTimeFollowsTheDivisor) {
  Board b;
  const Bytes one = WriteStream(0x94, {0x00});
  const std::int64_t t0 = b.Engine.BusTimeNs();
  b.Send(one);
  const std::int64_t at14 = b.Engine.BusTimeNs() - t0;
  b.Send({0x86, 0xC8, 0x00});  // divisor 200
  const std::int64_t t1 = b.Engine.BusTimeNs();
  b.Send(one);
  const std::int64_t at200 = b.Engine.BusTimeNs() - t1;
  // 18 clock pulses at 400 kHz are 45 us; the pin commands come on top.
  EXPECT_GE(at14, 45000);
  EXPECT_LT(at14, 100000);
  EXPECT_NEAR(static_cast<double>(at200) / at14, 201.0 / 15.0, 0.01);
}

}  // namespace

namespace {

TEST(Mpsse, ReadBytesReachThePcOnSendImmediateOrWhenTheLatencyTimerRunsOut) {
  TRegisterTarget target(0x4A);
  target.Mem[0] = 0x3C;
  sim::I2cBus bus;
  bus.Attach(&target);
  sim::I2cLineBus line(bus);
  sim::MpsseI2cWiring wiring(line);
  std::int64_t micros = 1000;
  sim::Mpsse engine(wiring, [&] { return micros; });
  engine.Reset();
  const Bytes open = {0x80, 0x03, 0x13, 0x86, 0x0E, 0x00, 0x85};
  engine.Write(open.data(), open.size());
  auto send = [&](const Bytes& s) { engine.Write(s.data(), s.size()); };
  send(WriteStream(0x94, {0x00}));

  // The adapter's read without its send-immediate: the byte stays in the chip.
  Bytes s;
  Start(s, 0x95);
  Rep(s, 2, {0x80, 0x02, 0x13});
  Rep(s, 1, {0x22, 0x07, 0x13, 0x00, 0xFF});
  Stop(s);
  send(s);
  EXPECT_EQ(engine.Held(), 1u);
  EXPECT_EQ(engine.Waiting(), 0u);
  micros += 15999;
  EXPECT_EQ(engine.Waiting(), 0u);
  micros += 1;  // 16 ms after the byte was read
  EXPECT_EQ(engine.Waiting(), 1u);
  Bytes in(1);
  EXPECT_EQ(engine.Read(in.data(), 1), 1u);
  EXPECT_EQ(in[0], 0x3C);

  // With send-immediate, and with a shorter latency timer.
  send(ReadStream(0x95, 1));
  EXPECT_EQ(engine.Waiting(), 1u);
  EXPECT_EQ(engine.Read(in.data(), 1), 1u);
  engine.SetLatencyTimer(2);
  send({0x81});
  EXPECT_EQ(engine.Waiting(), 0u);
  micros += 2000;
  EXPECT_EQ(engine.Waiting(), 1u);
}

TEST(Mpsse, ThreePhaseClockingTakesHalfAsLongAgainPerBit) {
  Board b;
  // Divisor 14 with divide-by-5: a half period is 75 ticks of 60 MHz.
  const std::int64_t half = 75 * 50 / 3;
  auto timeOf = [&](const Bytes& s) {
    const std::int64_t t0 = b.Engine.BusTimeNs();
    b.Send(s);
    return b.Engine.BusTimeNs() - t0;
  };
  const Bytes byteOut = {0x13, 0x07, 0xA5};
  EXPECT_EQ(timeOf(byteOut), 16 * half);
  b.Send({0x8C});  // three-phase on
  EXPECT_EQ(timeOf(byteOut), 24 * half);
  b.Send({0x8D});  // and off again
  EXPECT_EQ(timeOf(byteOut), 16 * half);
  EXPECT_EQ(b.Engine.BadCommands(), 0u);
}

}  // namespace
