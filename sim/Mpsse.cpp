/*
 * Turns the command bytes the PC writes into pin changes on an MpssePort and into bytes for the PC
 * to read. Write collects bytes in Pending, CommandLength sizes each complete command and Execute
 * runs it. Clock-data commands go through ClockBits, which toggles the clock pin through
 * SetLowPins and adds to BusNs through AddHalfPeriods. Read results pass through Hold into InChip
 * and move to Received on 0x87 or once CheckLatency finds the timer expired; Waiting and Read
 * check that first. MpsseI2cWiring maps the low byte onto one I2cLineBus driver.
 */
#include "Mpsse.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Masks within the low byte.
constexpr std::uint8_t PinClock = 0x01;
constexpr std::uint8_t PinDataOut = 0x02;
constexpr std::uint8_t PinDataIn = 0x04;

// Clock-data opcode bits.
constexpr std::uint8_t OutOnFalling = 0x01;
constexpr std::uint8_t BitMode = 0x02;
constexpr std::uint8_t InOnFalling = 0x04;
constexpr std::uint8_t LsbFirst = 0x08;
constexpr std::uint8_t DoWrite = 0x10;
constexpr std::uint8_t DoRead = 0x20;

constexpr std::uint8_t BadCommandMarker = 0xFA;

// Opcodes 0x10 to 0x3F: bits 6 and 7 clear and at least one of DoWrite and DoRead set.
bool IsClockData(std::uint8_t op) { return op >= 0x10 && op <= 0x3F; }

}  // namespace

MpsseI2cWiring::MpsseI2cWiring(I2cLineBus& bus) : Bus(bus), Driver(bus.AddDriver("mpsse")) {}

void MpsseI2cWiring::SetLow(std::uint8_t value, std::uint8_t direction) {
  LowValue = value;
  LowDirection = direction;
  // A pin pulls its line only as an output at level 0. Example: direction 0x03, value 0x01 pulls
  // SDA low and leaves SCL released.
  auto pullsLow = [&](std::uint8_t pin) { return (direction & pin) && !(value & pin); };
  // The data output and the data input are both tied to SDA.
  const bool sda = !(pullsLow(PinDataOut) || pullsLow(PinDataIn));
  const bool scl = !pullsLow(PinClock);
  // One Set call, so a command that moves both lines is ordered and counted by the bus.
  Bus.Set(Driver, sda, scl);
}

void MpsseI2cWiring::SetHigh(std::uint8_t value, std::uint8_t direction) {
  HighValue = value;
  HighDirection = direction;
}

std::uint8_t MpsseI2cWiring::ReadLow() {
  // Unwired pins read what they drive, or high from their pull-ups.
  std::uint8_t levels = static_cast<std::uint8_t>((LowValue & LowDirection) | ~LowDirection);
  levels &= static_cast<std::uint8_t>(~(PinClock | PinDataOut | PinDataIn));
  if (Bus.Scl()) levels |= PinClock;
  if (Bus.Sda()) levels |= PinDataOut | PinDataIn;
  return levels;
}

std::uint8_t MpsseI2cWiring::ReadHigh() {
  return static_cast<std::uint8_t>((HighValue & HighDirection) | ~HighDirection);
}

Mpsse::Mpsse(MpssePort& port, MicrosSource clock) : Port(port), ClockSource(std::move(clock)) {}

void Mpsse::Reset() {
  Pending.clear();
  InChip.clear();
  Received.clear();
  LowValue = LowDirection = HighValue = HighDirection = 0;
  ClockDivisor = 0;
  LoopbackOn = false;
  DivideBy5 = true;
  ThreePhase = false;
  Port.SetLow(LowValue, LowDirection);
  Port.SetHigh(HighValue, HighDirection);
}

void Mpsse::Hold(std::uint8_t byte) {
  // The timestamp is taken only when the first byte enters an empty queue, so the timer runs from
  // the oldest held byte.
  if (InChip.empty() && ClockSource) HeldSince = ClockSource();
  InChip.push_back(byte);
}

void Mpsse::SendHeld() {
  Received.insert(Received.end(), InChip.begin(), InChip.end());
  InChip.clear();
}

void Mpsse::CheckLatency() {
  if (InChip.empty()) return;
  // Without a clock the held bytes are always handed over.
  if (!ClockSource || ClockSource() - HeldSince >= static_cast<std::int64_t>(LatencyMs) * 1000)
    SendHeld();
}

std::size_t Mpsse::Waiting() {
  CheckLatency();
  return Received.size();
}

std::size_t Mpsse::Read(std::uint8_t* data, std::size_t length) {
  CheckLatency();
  const std::size_t n = std::min(length, Received.size());
  std::copy_n(Received.begin(), n, data);
  Received.erase(Received.begin(), Received.begin() + static_cast<long>(n));
  return n;
}

void Mpsse::Write(const std::uint8_t* data, std::size_t length) {
  Pending.insert(Pending.end(), data, data + length);
  std::size_t pos = 0;
  while (pos < Pending.size()) {
    const std::size_t n = CommandLength(pos);
    // Stops at a command whose length is still unknown or whose bytes have not all arrived; it
    // runs on the next Write.
    if (n == 0 || pos + n > Pending.size()) break;
    Execute(Pending.data() + pos, n);
    pos += n;
  }
  // Only the executed commands are dropped; a partial command stays at the front.
  Pending.erase(Pending.begin(), Pending.begin() + static_cast<long>(pos));
}

std::size_t Mpsse::CommandLength(std::size_t pos) const {
  const std::uint8_t op = Pending[pos];
  const std::size_t available = Pending.size() - pos;
  if (IsClockData(op)) {
    // Bit mode: opcode, length and one data byte when writing. Byte mode reading only: opcode and
    // two length bytes.
    if (op & BitMode) return (op & DoWrite) ? 3 : 2;
    if (!(op & DoWrite)) return 3;
    if (available < 3) return 0;
    // Written bytes follow the length, count + 1 of them. Example: 0x11 02 00 needs 3 + 2 + 1 = 6
    // bytes.
    const std::size_t count = Pending[pos + 1] | (static_cast<std::size_t>(Pending[pos + 2]) << 8);
    return 3 + count + 1;
  }
  switch (op) {
    case 0x80:
    case 0x82:
    case 0x86:
    case 0x8F:
      return 3;
    case 0x8E:
      return 2;
    default:
      return 1;
  }
}

void Mpsse::Execute(const std::uint8_t* cmd, std::size_t length) {
  ++Commands;
  const std::uint8_t op = cmd[0];
  if (IsClockData(op)) {
    if (op & BitMode) {
      // The low three bits of the length give 1 to 8 bits.
      const int bits = (cmd[1] & 7) + 1;
      const std::uint8_t in = ClockBits(op, bits, (op & DoWrite) ? cmd[2] : 0);
      if (op & DoRead) Hold(in);
    } else {
      // A byte count is stored one less than the number of bytes.
      const std::size_t count = (cmd[1] | (static_cast<std::size_t>(cmd[2]) << 8)) + 1;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t in = ClockBits(op, 8, (op & DoWrite) ? cmd[3 + i] : 0);
        if (op & DoRead) Hold(in);
      }
    }
    return;
  }
  switch (op) {
    case 0x80:
      LowDirection = cmd[2];
      SetLowPins(cmd[1]);
      // A pin command holds its state for about one half clock period.
      AddHalfPeriods(1);
      return;
    case 0x82:
      HighValue = cmd[1];
      HighDirection = cmd[2];
      Port.SetHigh(HighValue, HighDirection);
      AddHalfPeriods(1);
      return;
    case 0x81:
      Hold(Port.ReadLow());
      return;
    case 0x83:
      Hold(Port.ReadHigh());
      return;
    case 0x84:
      LoopbackOn = true;
      return;
    case 0x85:
      LoopbackOn = false;
      return;
    case 0x86:
      // The divisor arrives low byte first.
      ClockDivisor = static_cast<std::uint16_t>(cmd[1] | (cmd[2] << 8));
      return;
    case 0x87:
      SendHeld();
      return;
    case 0x8A:
      DivideBy5 = false;
      return;
    case 0x8B:
      DivideBy5 = true;
      return;
    case 0x8C:
      ThreePhase = true;
      return;
    case 0x8D:
      ThreePhase = false;
      return;
    case 0x8E:
      // Clocks 1 to 8 pulses with no data; 0x8F below clocks (count + 1) × 8 pulses.
      for (int i = 0; i <= (cmd[1] & 7); ++i) ClockBits(0, 1, 0);
      return;
    case 0x8F: {
      const std::size_t count = (cmd[1] | (static_cast<std::size_t>(cmd[2]) << 8)) + 1;
      for (std::size_t i = 0; i < count * 8; ++i) ClockBits(0, 1, 0);
      return;
    }
    case 0x97:
      return;
    default:
      // The bad opcode is counted and answered in the receive path.
      ++Bad;
      Hold(BadCommandMarker);
      Hold(op);
      (void)length;
      return;
  }
}

void Mpsse::SetLowPins(std::uint8_t value) {
  LowValue = value;
  Port.SetLow(LowValue, LowDirection);
}

void Mpsse::AddHalfPeriods(int count) {
  // The engine's clock: 60 MHz, or 12 MHz with divide-by-5; SCL toggles
  // every (divisor + 1) of its ticks. Kept in 1/60 us, shown in ns.
  const std::int64_t ticks60 = static_cast<std::int64_t>(ClockDivisor + 1) * (DivideBy5 ? 5 : 1);
  // One tick of 1/60 µs is 50/3 ns; the multiply comes before the divide to keep precision.
  // Example: divisor 29 with divide-by-5 gives 150 ticks, so 2500 ns per half period.
  BusNs += count * ticks60 * 50 / 3;
}

std::uint8_t Mpsse::ClockBits(std::uint8_t opcode, int bits, std::uint8_t out) {
  const bool write = opcode & DoWrite;
  const bool read = opcode & DoRead;
  const bool outFalling = opcode & OutOnFalling;
  const bool inFalling = opcode & InOnFalling;
  const bool lsbFirst = opcode & LsbFirst;
  std::uint8_t in = 0;

  auto setDataOut = [&](bool high) {
    SetLowPins(
        static_cast<std::uint8_t>(high ? (LowValue | PinDataOut) : (LowValue & ~PinDataOut)));
  };
  auto sample = [&]() {
    // With loop-back the engine samples its own data output instead of the data input pin.
    const bool bit = LoopbackOn ? (LowValue & PinDataOut) : (Port.ReadLow() & PinDataIn);
    if (lsbFirst)
      in = static_cast<std::uint8_t>((in >> 1) | (bit ? 0x80 : 0));
    else
      in = static_cast<std::uint8_t>((in << 1) | (bit ? 1 : 0));
  };
  // One clock edge: the data input is taken just before a falling edge (the
  // target may change SDA right after it) and just after a rising one.
  auto edge = [&](bool falling, bool sampleHere, bool outputHere, bool outBit) {
    if (sampleHere && falling) sample();
    // XOR toggles the clock pin, so whichever level it idles at is returned to after two edges.
    SetLowPins(static_cast<std::uint8_t>(LowValue ^ PinClock));
    if (sampleHere && !falling) sample();
    if (outputHere) setDataOut(outBit);
    AddHalfPeriods(1);
  };

  for (int i = 0; i < bits; ++i) {
    const int index = lsbFirst ? i : 7 - i;
    const bool outBit = (out >> index) & 1;
    const bool idleHigh = LowValue & PinClock;
    // A clock idling high makes the pulse's first edge a falling one.
    const bool firstFalling = idleHigh;
    // Data changes on its edge; when that is the second edge of the pulse,
    // the bit is on the line before the pulse begins.
    const bool outOnFirst = outFalling == firstFalling;
    const bool inOnFirst = inFalling == firstFalling;
    if (write && !outOnFirst) setDataOut(outBit);
    edge(firstFalling, read && inOnFirst, write && outOnFirst, outBit);
    edge(!firstFalling, read && !inOnFirst, false, outBit);
    // Three-phase clocking holds each bit for a third half period.
    if (ThreePhase) AddHalfPeriods(1);
  }
  // Bits read MSB first are shifted in from bit 0, so a single bit read lands in bit 0.
  return in;
}

}  // namespace sim
