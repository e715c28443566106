#pragma once
// An FTDI chip's Multi-Protocol Synchronous Serial Engine as the simulated
// FTDI board runs it: it takes the command bytes the PC writes, moves the
// low- and high-byte pins through a port, clocks data bits out and in, and
// puts what it reads into the receive queue the PC polls.
//
// Supported: the clock-data commands 0x10 to 0x3F (bytes or bits, out and/or
// in, either edge, MSB or LSB first; bits read in MSB first fill the answer
// byte from bit 0 up, so the one bit of 0x33 00 xx, the I2C board's
// acknowledge clock with the data input sampled, lands in bit 0), set and read the low and high
// byte (0x80 to 0x83), loop-back on and off (0x84, 0x85), the clock divisor (0x86), send immediate
// (0x87), clock-divide-by-5 off and on (0x8A, 0x8B), three-phase clocking on and off (0x8C, 0x8D,
// timing only) and adaptive clocking off (0x97). Any other opcode is answered with 0xFA and the
// opcode, as the chip answers a bad command.
//
// What the engine reads stays in the chip until a send-immediate (0x87) or
// until the latency timer has run since the first byte was held; only then
// does the PC see it. Without a clock the latency timer has always run out
// by the time the PC looks, so only a clocked engine tells a missing 0x87.
#include <cstdint>
#include <deque>
#include <vector>

#include "I2cLineBus.h"

namespace sim {

// The pins behind the engine. The low byte's bit 0 is the clock output,
// bit 1 the data output, bit 2 the data input.
class MpssePort {
 public:
  virtual ~MpssePort() = default;
  // Output levels and directions (1 = output) of the low or high byte.
  virtual void SetLow(std::uint8_t value, std::uint8_t direction) = 0;
  virtual void SetHigh(std::uint8_t value, std::uint8_t direction) = 0;
  // The levels on the pins.
  virtual std::uint8_t ReadLow() = 0;
  virtual std::uint8_t ReadHigh() = 0;
};

// The I2C programmer board: low-byte bit 0 on SCL, bit 1 on SDA and bit 2
// reading SDA back. A pin drives its line low only while it is an output at
// level 0; otherwise the line's pull-up holds it high.
class MpsseI2cWiring : public MpssePort {
 public:
  explicit MpsseI2cWiring(I2cLineBus& bus);
  void SetLow(std::uint8_t value, std::uint8_t direction) override;
  void SetHigh(std::uint8_t value, std::uint8_t direction) override;
  std::uint8_t ReadLow() override;
  std::uint8_t ReadHigh() override;

 private:
  I2cLineBus& Bus;
  I2cLineBus::DriverId Driver;
  std::uint8_t LowValue = 0xFF, LowDirection = 0;
  std::uint8_t HighValue = 0xFF, HighDirection = 0;
};

class Mpsse {
 public:
  // `clock` (microseconds) runs the latency timer; it may be empty.
  explicit Mpsse(MpssePort& port, MicrosSource clock = {});

  // Back to the state after a bit-mode reset: pins all inputs, loop-back off,
  // divisor 0, divide-by-5 on, nothing queued either way.
  void Reset();
  // Runs the command bytes; a command cut off at the end waits for the rest
  // of it in the next call.
  void Write(const std::uint8_t* data, std::size_t length);

  // The latency timer, in milliseconds (16 after power-up).
  void SetLatencyTimer(int milliseconds) { LatencyMs = milliseconds; }

  // The receive queue as the PC sees it.
  std::size_t Waiting();
  // Takes up to `length` bytes; the number taken.
  std::size_t Read(std::uint8_t* data, std::size_t length);
  // Bytes read but still in the chip, waiting for 0x87 or the latency timer.
  std::size_t Held() const { return InChip.size(); }

  // Clock periods of the engine's bus time so far, in nanoseconds (what the
  // commands would take on the wire at the set clock).
  std::int64_t BusTimeNs() const { return BusNs; }
  std::uint16_t Divisor() const { return ClockDivisor; }
  bool Loopback() const { return LoopbackOn; }
  std::uint64_t CommandCount() const { return Commands; }
  std::uint64_t BadCommands() const { return Bad; }

 private:
  // Bytes one complete command needs at `pos`, or 0 when more must come.
  std::size_t CommandLength(std::size_t pos) const;
  void Execute(const std::uint8_t* cmd, std::size_t length);
  // Clocks `bits` bits; returns the bits read, aligned like the bits written.
  std::uint8_t ClockBits(std::uint8_t opcode, int bits, std::uint8_t out);
  void SetLowPins(std::uint8_t value);
  void AddHalfPeriods(int count);
  void Hold(std::uint8_t byte);
  void SendHeld();
  // Hands the held bytes over when the latency timer has run out.
  void CheckLatency();

  MpssePort& Port;
  MicrosSource ClockSource;
  int LatencyMs = 16;
  std::deque<std::uint8_t> InChip;
  std::int64_t HeldSince = 0;
  std::vector<std::uint8_t> Pending;
  std::deque<std::uint8_t> Received;
  std::uint8_t LowValue = 0, LowDirection = 0;
  std::uint8_t HighValue = 0, HighDirection = 0;
  std::uint16_t ClockDivisor = 0;
  bool LoopbackOn = false;
  bool DivideBy5 = true;
  bool ThreePhase = false;
  std::int64_t BusNs = 0;
  std::uint64_t Commands = 0;
  std::uint64_t Bad = 0;
};

}  // namespace sim
