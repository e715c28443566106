#pragma once
// Line-level I2C bus: open-drain SDA and SCL, each the wired AND of every
// driver on it (the masters and the slave front end). The front end watches
// the lines as a chip's I2C block would (start, stop, bits sampled on SCL
// rising edges, the acknowledge slot) and turns them into the
// transaction-level calls of a sim::I2cBus (Start, WriteByte, ReadByte, Stop),
// so the chip models attached there answer bit-banged masters unchanged. It
// drives SDA itself for its acknowledge and for the bits of a read.
//
// How a master uses it:
//   - a bit-banging master (a parallel port's registers) gets a driver with
//     AddDriver and calls SetSda / SetScl for every line change, reading the
//     line back with Sda();
//   - a clocking engine (MPSSE) does the same per bit: SetSda(bit),
//     SetScl(true), sample Sda(), SetScl(false); or Set(sda, scl) for a pin
//     command that moves both lines at once.
// Every call returns after the front end has reacted, so Sda() read right
// after a rising SCL edge already shows the target's answer. Driving a line
// high releases it; driving it low pulls it low.
//
// The front end changes SDA only right after SCL falls (never while SCL is
// high), as a real target does. At line level a byte for the master must be
// on SDA before the master's acknowledge of it is known, so the front end
// fetches each read byte with ReadByte(true) when it needs the byte's first
// bit (after the address acknowledge or after the master acknowledged the
// byte before); a not-acknowledge is then followed by the master's stop.
// Chip models therefore must not make the byte they return depend on
// masterAck.
//
// Every change of a line level is traced with its time. With a MicrosSource
// the time is that source's microseconds, kept in nanoseconds; events that
// fall on the same time (a fake clock, zero bit delays) are spread one
// nanosecond apart so that their order survives. Without a source each change
// is one tick later than the one before. The trace exports as VCD, from
// memory (WriteVcd) or streamed while the bus runs (StreamVcd). A VCD file's
// time starts one nanosecond (tick) before its first line change, however
// long the lines were idle before, and ends with a time stamp after its last
// change (for a stream, the time it was stopped), up to which a reader holds
// the final levels: a decoder then sees the last stop.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "I2cBus.h"

namespace sim {

class I2cLineBus {
 public:
  using DriverId = int;

  // Not owned: the transaction-level bus whose targets answer. `clock` may be
  // empty (logical ticks).
  explicit I2cLineBus(I2cBus& bus, MicrosSource clock = {});
  ~I2cLineBus();
  I2cLineBus(const I2cLineBus&) = delete;
  I2cLineBus& operator=(const I2cLineBus&) = delete;

  // A new open-drain driver; it starts with both lines released.
  DriverId AddDriver(const std::string& name);
  // The front end's own driver, for traces that tell who pulled a line.
  DriverId FrontEndDriver() const { return FrontEnd; }

  // One line change of one driver (true = release, false = pull low).
  void SetSda(DriverId driver, bool high);
  void SetScl(DriverId driver, bool high);
  // Both lines of one driver at once. When both change, the bus applies them
  // in the order that makes neither a start nor a stop: with SCL falling, SCL
  // first; with SCL rising, SDA first. A master that means a condition
  // changes one line at a time. Real lines give no such order (a target may
  // see a condition, or take the wrong bit), so every such change is counted
  // for tests to insist that a master never moves both.
  void Set(DriverId driver, bool sdaHigh, bool sclHigh);
  std::uint64_t BothLinesAtOnce() const { return BothAtOnce; }

  // The wired-AND line levels.
  bool Sda() const { return SdaLevel; }
  bool Scl() const { return SclLevel; }
  // What one driver itself drives.
  bool DrivenSda(DriverId driver) const;
  bool DrivenScl(DriverId driver) const;

  I2cBus& Transactions() { return Bus; }
  void SetClock(MicrosSource clock) { ClockSource = std::move(clock); }

  // The trace of line changes.
  struct Edge {
    std::int64_t TimeNs = 0;  // microseconds x 1000, or ticks without a clock
    bool Sda = true;          // line levels after the change
    bool Scl = true;
    DriverId Driver = -1;  // whose drive made the change
  };
  // Off after construction: a burn makes millions of edges.
  void SetTracing(bool on) { Tracing = on; }
  bool IsTracing() const { return Tracing; }
  const std::vector<Edge>& Trace() const { return Edges; }
  void ClearTrace() { Edges.clear(); }
  // The in-memory trace as a VCD file (timescale 1 ns, wires "scl" and "sda",
  // both high at time 0), closed one nanosecond after its last change.
  void WriteVcd(std::ostream& out) const;
  bool WriteVcdFile(const std::string& path) const;
  // Streams every later change to `out` as VCD (header written now). nullptr,
  // or another stream, ends the one before with its closing time stamp. Not
  // owned; flushed by the caller.
  void StreamVcd(std::ostream* out);

  // Line changes since construction (traced or not).
  std::uint64_t EdgeCount() const { return Changes; }

 private:
  enum class Phase {
    Idle,       // no transaction, or ignoring the bus until start or stop
    Receive,    // shifting in an address or data byte from the master
    SlaveAck,   // the ninth clock of a received byte
    Send,       // shifting out a byte to the master
    MasterAck,  // the ninth clock of a sent byte
  };

  struct Driver {
    std::string Name;
    bool Sda = true;
    bool Scl = true;
  };

  void Apply(DriverId driver, bool sda, bool scl);
  void Recompute(DriverId cause);
  void Record(DriverId cause);
  void StreamEdge(const Edge& e);
  std::int64_t NextTime();
  void OnLinesChanged(bool oldSda, bool oldScl);
  void OnRisingScl();
  void OnFallingScl();
  void DriveFrontSda(bool high);
  void BeginSendByte();

  I2cBus& Bus;
  MicrosSource ClockSource;
  std::vector<Driver> Drivers;
  DriverId FrontEnd = -1;
  bool SdaLevel = true;
  bool SclLevel = true;

  Phase State = Phase::Idle;
  bool InTransaction = false;  // a start reached the transaction bus
  bool AddressPhase = false;   // the byte being received is the address byte
  bool ReadMode = false;
  bool Acked = false;  // the slave's answer in SlaveAck
  int BitCount = 0;
  std::uint8_t Shift = 0;
  bool MasterAcked = false;
  bool Reacting = false;  // the front end's own SDA change is in progress

  bool Tracing = false;
  std::vector<Edge> Edges;
  std::ostream* Vcd = nullptr;
  bool StreamSda = true;  // the levels the stream's reader last saw
  bool StreamScl = true;
  bool StreamStarted = false;     // a change has been streamed ...
  std::int64_t StreamOrigin = 0;  // ... and the stream's times count from here
  std::int64_t LastTime = 0;      // time 0 belongs to the initial state
  std::uint64_t Changes = 0;
  std::uint64_t BothAtOnce = 0;
};

// Decodes a trace back into transactions, as a logic analyser would: a start
// (or repeated start) opens one, bits are sampled on SCL rising edges, the
// ninth bit of each byte is its acknowledge (line low = acknowledged), a stop
// closes it. For reads the data bytes are the ones the target sent. Used by
// tests and tools to check what actually went over the wires.
std::vector<Transaction> DecodeTrace(const std::vector<I2cLineBus::Edge>& edges);

}  // namespace sim
