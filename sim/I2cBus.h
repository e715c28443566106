#pragma once
// Transaction-level I2C bus: the simulated targets see start, address byte,
// data bytes with their acknowledge, and stop, in the order a master drives
// them. The line-level bus and the simulated programmer boards feed the same
// calls, so a chip model is written once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Microseconds on a monotonic scale; chip models keep their busy times on it.
using MicrosSource = std::function<std::int64_t()>;

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // True when the target answers this 7-bit address.
  virtual bool Claims(std::uint8_t address7) const = 0;
  // A start with the address byte; true acknowledges it.
  virtual bool Start(std::uint8_t address7, bool read) = 0;
  // A byte from the master; true acknowledges it.
  virtual bool WriteByte(std::uint8_t byte) = 0;
  // The next byte for the master; masterAck tells whether the master
  // acknowledged it (false on the last byte of a read).
  virtual std::uint8_t ReadByte(bool masterAck) = 0;
  virtual void Stop() = 0;
};

// One recorded transaction, as a test inspects it.
struct Transaction {
  std::uint8_t AddressByte = 0;  // 8-bit, read bit in bit 0
  bool AddressAcked = false;
  std::vector<std::uint8_t> Data;  // written or read bytes
  bool Stopped = false;
  bool operator==(const Transaction&) const = default;
};

class I2cBus {
 public:
  // Not owned; a later target with the same address wins nothing: the first
  // claiming target answers.
  void Attach(I2cTarget* target);
  void Detach(I2cTarget* target);

  // Byte-level primitives, as a line-level front end or a board sees them.
  // An address no target claims goes unacknowledged and the bytes that follow
  // read 0xFF and are not acknowledged, as on an idle bus.
  bool Start(std::uint8_t addressByte);
  bool WriteByte(std::uint8_t byte);
  std::uint8_t ReadByte(bool masterAck);
  void Stop();

  // Whole transactions. Write: true when the address and every byte were
  // acknowledged. Read: true when the address was acknowledged.
  bool Write(std::uint8_t addressByte, const std::uint8_t* data, int length);
  bool Read(std::uint8_t addressByte, std::uint8_t* data, int length);

  // Every transaction since construction or ClearLog, in order.
  const std::vector<Transaction>& Log() const { return History; }
  void ClearLog() { History.clear(); }
  void SetLogging(bool on) { Logging = on; }

 private:
  std::vector<I2cTarget*> Targets;
  I2cTarget* Current = nullptr;
  bool InTransaction = false;
  bool Logging = true;
  std::vector<Transaction> History;
};

// "94 2C 01" style rendering for test messages.
std::string Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace sim
