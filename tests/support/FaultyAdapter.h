#pragma once
// A bus master that lies, as a bad cable, a flaky board or a broken driver
// would: a TIICBase that hands each transfer to the adapter it wraps and, on
// the transfers a fault plan names, flips bits in the bytes written or read,
// drops or truncates the transfer, reports the wrong result either way, makes
// the chip vanish from that transfer on, or sticks or clears busy bits (the
// chip's own switches, through a hook, or the status bytes a read brings
// back). Every transfer is logged with what the engine meant, what went on,
// what came back, what the engine was told, and the transaction it left on
// a watched bus, so a test can tell afterwards which faults the engine met.
//
// How a test uses it:
//   TFaultyAdapter faulty;                    // calibrates once: reuse it
//   faulty.Arm(&realAdapter, plan, &world->Bus());
//   plugin.SetIICInterFace(&faulty); ... Write ...
//   faulty.Log()                             // one TTransfer per call
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "I2cBus.h"
#include "Iicunit.h"

namespace faulttest {

enum class TFaultKind {
  FlipWritten,  // bit(s) Mask of written byte Byte (modulo the length) flipped on the way out
  FlipRead,     // bit(s) Mask of read byte Byte flipped on the way back
  Drop,         // the transfer never reaches the adapter; reported as Claim
  Truncate,     // only Keep bytes (modulo the length) are written or read; the rest of a
                // read's buffer stays as it was
  Lie,          // the transfer goes through; its result is reported as Claim
  Vanish,       // the chip answers nothing from this transfer on (through the chip hook)
  StickChip,    // the chip's busy bits stick from this transfer on (through the chip hook)
  StatusBusy,   // from this transfer on every read's first byte has Mask set
  StatusReady,  // from this transfer on every read's first byte has Mask cleared
};

struct TFault {
  TFaultKind Kind = TFaultKind::Drop;
  int At = 0;  // index of the transfer, counting writes and reads together
  int Byte = 0;
  std::uint8_t Mask = 0x01;
  bool Claim = false;
  int Keep = 0;
};

inline const char* Name(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::FlipWritten:
      return "flip-written";
    case TFaultKind::FlipRead:
      return "flip-read";
    case TFaultKind::Drop:
      return "drop";
    case TFaultKind::Truncate:
      return "truncate";
    case TFaultKind::Lie:
      return "lie";
    case TFaultKind::Vanish:
      return "vanish";
    case TFaultKind::StickChip:
      return "stick-chip";
    case TFaultKind::StatusBusy:
      return "status-busy";
    case TFaultKind::StatusReady:
      return "status-ready";
  }
  return "?";
}

inline std::string Describe(const TFault& f) {
  std::string s = std::string(Name(f.Kind)) + "@" + std::to_string(f.At);
  switch (f.Kind) {
    case TFaultKind::FlipWritten:
    case TFaultKind::FlipRead:
      return s + " byte " + std::to_string(f.Byte) + " mask " + sim::Hex({f.Mask});
    case TFaultKind::Drop:
    case TFaultKind::Lie:
      return s + (f.Claim ? " says true" : " says false");
    case TFaultKind::Truncate:
      return s + " keep " + std::to_string(f.Keep);
    case TFaultKind::StatusBusy:
    case TFaultKind::StatusReady:
      return s + " mask " + sim::Hex({f.Mask});
    default:
      return s;
  }
}

// One call of IICWrite or IICRead as it went.
struct TTransfer {
  bool Read = false;
  std::uint8_t Address = 0;
  std::vector<std::uint8_t> Meant;      // a write's bytes as the engine gave them
  std::vector<std::uint8_t> Sent;       // what reached the adapter (write) ...
  std::vector<std::uint8_t> Came;       // ... or what the adapter delivered (read)
  std::vector<std::uint8_t> Delivered;  // a read's buffer as the engine got it back
  bool Forwarded = false;               // the adapter was called
  bool AdapterResult = false;
  bool Reported = false;      // what the engine was told
  bool BytesAltered = false;  // written or delivered bytes differ from the real ones
  int BusIndex = -1;          // its transaction in the watched bus's log, if any
  // The engine was told success although the adapter was not asked or said no.
  bool FalseSuccess() const { return Reported && !(Forwarded && AdapterResult); }
};

class TFaultyAdapter : public TIICBase {
 public:
  // Called at a Vanish or StickChip fault, before its transfer goes on.
  std::function<void(const TFault&)> ChipFault;

  // Wraps `inner` (not owned; nullptr is a bare board) with a fresh plan and
  // log; `watch`, when given, is the bus whose log shows what each transfer
  // put on the wires (its logging is turned on and cleared).
  void Arm(TIICBase* inner, std::vector<TFault> plan, sim::I2cBus* watch = nullptr) {
    Inner = inner;
    Plan = std::move(plan);
    Watch = watch;
    Transfers.clear();
    BusyMask = ReadyMask = 0;
    if (Watch != nullptr) {
      Watch->SetLogging(true);
      Watch->ClearLog();
    }
    Available = Ready = true;
    BoardKind = inner != nullptr ? inner->BoardKind : bkNone;
  }

  bool IICWrite(std::uint8_t address, std::int32_t length, const std::uint8_t* data) override {
    TTransfer t;
    t.Address = address;
    if (length > 0 && data != nullptr) t.Meant.assign(data, data + length);
    t.Sent = t.Meant;
    const int index = static_cast<int>(Transfers.size());
    bool drop = false, lie = false, claim = false;
    for (const TFault& f : Plan) {
      if (f.At != index) continue;
      switch (f.Kind) {
        case TFaultKind::FlipWritten:
          if (!t.Sent.empty()) t.Sent[f.Byte % t.Sent.size()] ^= f.Mask;
          break;
        case TFaultKind::Truncate:
          if (!t.Sent.empty()) t.Sent.resize(static_cast<std::size_t>(f.Keep) % t.Sent.size());
          break;
        case TFaultKind::Drop:
          drop = true, claim = f.Claim;
          break;
        case TFaultKind::Lie:
          lie = true, claim = f.Claim;
          break;
        default:
          ChipAndStatus(f);
          break;
      }
    }
    t.BytesAltered = t.Sent != t.Meant;
    if (!drop) {
      const std::size_t before = BusSize();
      t.Forwarded = true;
      // A write cut to nothing still hands the adapter a buffer.
      const std::uint8_t none = 0;
      t.AdapterResult =
          Inner != nullptr && Inner->IICWrite(address, static_cast<std::int32_t>(t.Sent.size()),
                                              t.Sent.empty() ? &none : t.Sent.data());
      NoteBus(t, before);
    }
    t.Reported = drop || lie ? claim : t.AdapterResult;
    Transfers.push_back(t);
    return t.Reported;
  }

  bool IICRead(std::uint8_t address, std::int32_t length, std::uint8_t* data) override {
    TTransfer t;
    t.Read = true;
    t.Address = address;
    const int index = static_cast<int>(Transfers.size());
    const std::vector<std::uint8_t> before(data, data + (length > 0 ? length : 0));
    int keep = length;
    bool drop = false, lie = false, claim = false;
    std::vector<const TFault*> flips;
    for (const TFault& f : Plan) {
      if (f.At != index) continue;
      switch (f.Kind) {
        case TFaultKind::FlipRead:
          flips.push_back(&f);
          break;
        case TFaultKind::Truncate:
          if (length > 1) keep = 1 + f.Keep % (length - 1);
          break;
        case TFaultKind::Drop:
          drop = true, claim = f.Claim;
          break;
        case TFaultKind::Lie:
          lie = true, claim = f.Claim;
          break;
        default:
          ChipAndStatus(f);
          break;
      }
    }
    if (!drop) {
      const std::size_t busBefore = BusSize();
      t.Forwarded = true;
      t.AdapterResult = Inner != nullptr && Inner->IICRead(address, keep, data);
      t.Came.assign(data, data + (keep > 0 ? keep : 0));
      NoteBus(t, busBefore);
    }
    if (length > 0) {
      for (const TFault* f : flips) data[f->Byte % length] ^= f->Mask;
      data[0] = static_cast<std::uint8_t>((data[0] | BusyMask) & ~ReadyMask);
      t.Delivered.assign(data, data + length);
      // What the engine holds now against what the adapter alone would have
      // left there: the bytes it read, the rest as they were.
      std::vector<std::uint8_t> honest = before;
      std::copy(t.Came.begin(), t.Came.end(), honest.begin());
      t.BytesAltered = drop || keep != length || t.Delivered != honest;
    }
    t.Reported = drop || lie ? claim : t.AdapterResult;
    Transfers.push_back(t);
    return t.Reported;
  }

  void SetDelay(std::int32_t value) override {
    Delay = value;
    if (Inner != nullptr) Inner->SetDelay(value);
  }

  const std::vector<TTransfer>& Log() const { return Transfers; }
  const std::vector<TFault>& Faults() const { return Plan; }

 private:
  void ChipAndStatus(const TFault& f) {
    switch (f.Kind) {
      case TFaultKind::Vanish:
      case TFaultKind::StickChip:
        if (ChipFault) ChipFault(f);
        break;
      case TFaultKind::StatusBusy:
        BusyMask |= f.Mask;
        break;
      case TFaultKind::StatusReady:
        ReadyMask |= f.Mask;
        break;
      default:
        break;
    }
  }
  std::size_t BusSize() const { return Watch != nullptr ? Watch->Log().size() : 0; }
  void NoteBus(TTransfer& t, std::size_t before) {
    if (Watch != nullptr && Watch->Log().size() > before)
      t.BusIndex = static_cast<int>(Watch->Log().size() - 1);
  }

  TIICBase* Inner = nullptr;
  std::vector<TFault> Plan;
  sim::I2cBus* Watch = nullptr;
  std::vector<TTransfer> Transfers;
  std::uint8_t BusyMask = 0;
  std::uint8_t ReadyMask = 0;
};

}  // namespace faulttest
