/*
 * Routes the master's byte calls to the first attached target that claims the 7-bit address and
 * keeps it as Current until Stop or the next Start. When Logging is on, each transaction is also
 * appended to History. Write and Read wrap Start, the bytes and Stop, forcing the read bit clear
 * or set.
 */
#include "I2cBus.h"

#include <algorithm>
#include <cstdio>

namespace sim {

void I2cBus::Attach(I2cTarget* target) { Targets.push_back(target); }

void I2cBus::Detach(I2cTarget* target) {
  Targets.erase(std::remove(Targets.begin(), Targets.end(), target), Targets.end());
  // Clearing Current keeps later byte calls away from a detached target: they then read 0xFF and
  // go unacknowledged.
  if (Current == target) Current = nullptr;
}

bool I2cBus::Start(std::uint8_t addressByte) {
  // A start inside a transaction is a repeated start: the previous target is
  // released without a stop, as the chip would see it.
  if (InTransaction && Logging && !History.empty()) History.back().Stopped = false;
  InTransaction = true;
  Current = nullptr;
  const std::uint8_t address7 = addressByte >> 1;
  const bool read = addressByte & 1;
  for (I2cTarget* t : Targets) {
    if (t->Claims(address7)) {
      Current = t;
      break;
    }
  }
  bool ack = Current != nullptr && Current->Start(address7, read);
  // A target that refuses the start is dropped, so the bytes that follow behave as on an unclaimed
  // address.
  if (!ack) Current = nullptr;
  if (Logging) History.push_back(Transaction{addressByte, ack, {}, false});
  return ack;
}

bool I2cBus::WriteByte(std::uint8_t byte) {
  if (Logging && InTransaction && !History.empty()) History.back().Data.push_back(byte);
  return Current != nullptr && Current->WriteByte(byte);
}

std::uint8_t I2cBus::ReadByte(bool masterAck) {
  std::uint8_t b = Current != nullptr ? Current->ReadByte(masterAck) : 0xFF;
  if (Logging && InTransaction && !History.empty()) History.back().Data.push_back(b);
  return b;
}

void I2cBus::Stop() {
  if (Current != nullptr) Current->Stop();
  if (Logging && InTransaction && !History.empty()) History.back().Stopped = true;
  Current = nullptr;
  InTransaction = false;
}

bool I2cBus::Write(std::uint8_t addressByte, const std::uint8_t* data, int length) {
  bool ok = Start(addressByte & 0xFE);
  // Every byte is sent even after a refusal; ok ends false if the address or any byte went
  // unacknowledged.
  for (int i = 0; i < length; ++i) ok = WriteByte(data[i]) && ok;
  Stop();
  return ok;
}

bool I2cBus::Read(std::uint8_t addressByte, std::uint8_t* data, int length) {
  bool ok = Start(addressByte | 1);
  // Only the last byte goes without the master's acknowledge: for length 3 the acks are true,
  // true, false.
  for (int i = 0; i < length; ++i) data[i] = ReadByte(i + 1 < length);
  Stop();
  return ok;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace sim
