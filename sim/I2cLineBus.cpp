#include "I2cLineBus.h"

#include <fstream>
#include <ostream>

namespace sim {

namespace {

// VCD identifiers of the two wires.
constexpr char SclId = '!';
constexpr char SdaId = '"';

void WriteVcdHeader(std::ostream& out) {
  out << "$version Zorfel line-level I2C bus $end\n"
         "$timescale 1ns $end\n"
         "$scope module i2c $end\n"
         "$var wire 1 "
      << SclId
      << " scl $end\n"
         "$var wire 1 "
      << SdaId
      << " sda $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n"
         "#0\n"
         "$dumpvars\n1"
      << SclId << "\n1" << SdaId << "\n$end\n";
}

// One change at its time less `origin`; `sda` and `scl` hold the levels the
// reader last saw, so only the wire that moved is written.
void WriteVcdEdge(std::ostream& out, const I2cLineBus::Edge& e, std::int64_t origin, bool& sda,
                  bool& scl) {
  out << '#' << e.TimeNs - origin << '\n';
  if (e.Scl != scl) out << (e.Scl ? '1' : '0') << SclId << '\n';
  if (e.Sda != sda) out << (e.Sda ? '1' : '0') << SdaId << '\n';
  sda = e.Sda;
  scl = e.Scl;
}

}  // namespace

I2cLineBus::I2cLineBus(I2cBus& bus, MicrosSource clock) : Bus(bus), ClockSource(std::move(clock)) {
  FrontEnd = AddDriver("target");
}

I2cLineBus::~I2cLineBus() = default;

I2cLineBus::DriverId I2cLineBus::AddDriver(const std::string& name) {
  Drivers.push_back(Driver{name, true, true});
  return static_cast<DriverId>(Drivers.size() - 1);
}

bool I2cLineBus::DrivenSda(DriverId driver) const { return Drivers.at(driver).Sda; }
bool I2cLineBus::DrivenScl(DriverId driver) const { return Drivers.at(driver).Scl; }

void I2cLineBus::SetSda(DriverId driver, bool high) { Apply(driver, high, Drivers.at(driver).Scl); }

void I2cLineBus::SetScl(DriverId driver, bool high) { Apply(driver, Drivers.at(driver).Sda, high); }

void I2cLineBus::Set(DriverId driver, bool sdaHigh, bool sclHigh) {
  Driver& d = Drivers.at(driver);
  if (d.Sda != sdaHigh && d.Scl != sclHigh) {
    ++BothAtOnce;
    // Two edges from one pin command: order them so that neither becomes a
    // start or a stop (data moves only while the clock is low).
    if (!sclHigh) {
      Apply(driver, d.Sda, sclHigh);
      Apply(driver, sdaHigh, sclHigh);
    } else {
      Apply(driver, sdaHigh, d.Scl);
      Apply(driver, sdaHigh, sclHigh);
    }
    return;
  }
  Apply(driver, sdaHigh, sclHigh);
}

void I2cLineBus::Apply(DriverId driver, bool sda, bool scl) {
  Driver& d = Drivers.at(driver);
  if (d.Sda == sda && d.Scl == scl) return;
  d.Sda = sda;
  d.Scl = scl;
  Recompute(driver);
}

void I2cLineBus::Recompute(DriverId cause) {
  bool sda = true;
  bool scl = true;
  for (const Driver& d : Drivers) {
    sda = sda && d.Sda;
    scl = scl && d.Scl;
  }
  if (sda == SdaLevel && scl == SclLevel) return;
  const bool oldSda = SdaLevel;
  const bool oldScl = SclLevel;
  SdaLevel = sda;
  SclLevel = scl;
  ++Changes;
  Record(cause);
  OnLinesChanged(oldSda, oldScl);
}

std::int64_t I2cLineBus::NextTime() {
  std::int64_t t = ClockSource ? ClockSource() * 1000 : LastTime + 1;
  if (t <= LastTime) t = LastTime + 1;
  LastTime = t;
  return t;
}

void I2cLineBus::Record(DriverId cause) {
  if (!Tracing && Vcd == nullptr) return;
  Edge e{NextTime(), SdaLevel, SclLevel, cause};
  if (Tracing) Edges.push_back(e);
  if (Vcd != nullptr) StreamEdge(e);
}

void I2cLineBus::StreamEdge(const Edge& e) {
  if (!StreamStarted) {
    StreamOrigin = e.TimeNs - 1;
    StreamStarted = true;
  }
  WriteVcdEdge(*Vcd, e, StreamOrigin, StreamSda, StreamScl);
}

void I2cLineBus::StreamVcd(std::ostream* out) {
  if (Vcd != nullptr) {
    // A reader holds the last levels only up to the next time stamp: without
    // this one the final stop would never reach a decoder.
    const std::int64_t end = NextTime();
    *Vcd << '#' << (StreamStarted ? end - StreamOrigin : 1) << '\n';
  }
  Vcd = out;
  if (Vcd == nullptr) return;
  WriteVcdHeader(*Vcd);
  StreamSda = true;
  StreamScl = true;
  StreamStarted = false;
  if (!SdaLevel || !SclLevel) StreamEdge(Edge{NextTime(), SdaLevel, SclLevel, -1});
}

void I2cLineBus::WriteVcd(std::ostream& out) const {
  WriteVcdHeader(out);
  bool sda = true;
  bool scl = true;
  const std::int64_t origin = Edges.empty() ? 0 : Edges.front().TimeNs - 1;
  for (const Edge& e : Edges) WriteVcdEdge(out, e, origin, sda, scl);
  out << '#' << (Edges.empty() ? 1 : Edges.back().TimeNs + 1 - origin) << '\n';
}

bool I2cLineBus::WriteVcdFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  WriteVcd(out);
  out.flush();
  return static_cast<bool>(out);
}

// The front end: what a target's I2C block sees of the two lines.
void I2cLineBus::OnLinesChanged(bool oldSda, bool oldScl) {
  if (Reacting) return;  // our own SDA move while SCL is low means nothing to us
  if (oldScl && SclLevel && oldSda != SdaLevel) {
    if (!SdaLevel) {
      // Start, or repeated start: whatever we drove is dropped and the next
      // eight bits are an address.
      DriveFrontSda(true);
      State = Phase::Receive;
      AddressPhase = true;
      BitCount = 0;
      Shift = 0;
    } else {
      DriveFrontSda(true);
      if (InTransaction) Bus.Stop();
      InTransaction = false;
      State = Phase::Idle;
    }
    return;
  }
  if (!oldScl && SclLevel) OnRisingScl();
  if (oldScl && !SclLevel) OnFallingScl();
}

void I2cLineBus::OnRisingScl() {
  switch (State) {
    case Phase::Receive:
      if (BitCount < 8) {
        Shift = static_cast<std::uint8_t>((Shift << 1) | (SdaLevel ? 1 : 0));
        ++BitCount;
      }
      break;
    case Phase::MasterAck:
      MasterAcked = !SdaLevel;
      break;
    default:
      break;
  }
}

void I2cLineBus::OnFallingScl() {
  switch (State) {
    case Phase::Receive:
      if (BitCount == 8) {
        if (AddressPhase) {
          InTransaction = true;
          ReadMode = (Shift & 1) != 0;
          Acked = Bus.Start(Shift);
        } else {
          Acked = Bus.WriteByte(Shift);
        }
        DriveFrontSda(!Acked);
        State = Phase::SlaveAck;
      }
      break;
    case Phase::SlaveAck:
      if (AddressPhase && !Acked) {
        // Nobody answered: the bus is someone else's until the next start or
        // stop.
        DriveFrontSda(true);
        State = Phase::Idle;
      } else if (ReadMode) {
        // Straight from our acknowledge to the first bit, without a glitch.
        AddressPhase = false;
        BeginSendByte();
      } else {
        DriveFrontSda(true);
        AddressPhase = false;
        State = Phase::Receive;
        BitCount = 0;
        Shift = 0;
      }
      break;
    case Phase::Send:
      ++BitCount;
      if (BitCount < 8) {
        DriveFrontSda(((Shift >> (7 - BitCount)) & 1) != 0);
      } else {
        DriveFrontSda(true);  // the master's acknowledge slot
        MasterAcked = false;
        State = Phase::MasterAck;
      }
      break;
    case Phase::MasterAck:
      if (MasterAcked) {
        BeginSendByte();
      } else {
        State = Phase::Idle;  // the master wants no more; a stop follows
      }
      break;
    case Phase::Idle:
      break;
  }
}

void I2cLineBus::BeginSendByte() {
  Shift = Bus.ReadByte(true);
  BitCount = 0;
  State = Phase::Send;
  DriveFrontSda((Shift & 0x80) != 0);
}

void I2cLineBus::DriveFrontSda(bool high) {
  Reacting = true;
  Apply(FrontEnd, high, true);
  Reacting = false;
}

// The decoder keeps its own notion of the bus, independent of the front end,
// so a test can check what the wires carried against what was meant.
std::vector<Transaction> DecodeTrace(const std::vector<I2cLineBus::Edge>& edges) {
  std::vector<Transaction> out;
  bool sda = true;
  bool scl = true;
  bool open = false;
  int bit = 0;  // 0..8 within the current byte; 8 is the acknowledge
  std::uint8_t shift = 0;
  bool addressPhase = false;
  for (const I2cLineBus::Edge& e : edges) {
    if (scl && e.Scl && sda != e.Sda) {
      if (!e.Sda) {
        out.push_back(Transaction{});
        open = true;
        addressPhase = true;
        bit = 0;
        shift = 0;
      } else if (open) {
        out.back().Stopped = true;
        open = false;
      }
    } else if (!scl && e.Scl && open) {
      if (bit < 8) {
        shift = static_cast<std::uint8_t>((shift << 1) | (e.Sda ? 1 : 0));
        ++bit;
      } else {
        const bool ack = !e.Sda;
        if (addressPhase) {
          out.back().AddressByte = shift;
          out.back().AddressAcked = ack;
          addressPhase = false;
        } else {
          out.back().Data.push_back(shift);
        }
        bit = 0;
        shift = 0;
      }
    }
    sda = e.Sda;
    scl = e.Scl;
  }
  return out;
}

}  // namespace sim
