#pragma once
// A register-file target on the simulated bus: the first written byte sets
// the pointer, the rest store from there; reads return from the pointer on.
// It counts starts, stops and written bytes and can refuse bytes after the
// first few.
#include <cstdint>
#include <map>

#include "I2cBus.h"

class TRegisterTarget : public sim::I2cTarget {
 public:
  explicit TRegisterTarget(std::uint8_t address7) : Address(address7) {}
  bool Claims(std::uint8_t a) const override { return a == Address; }
  bool Start(std::uint8_t, bool) override {
    First = true;
    ++Starts;
    return true;
  }
  bool WriteByte(std::uint8_t b) override {
    if (First) {
      Pointer = b;
      First = false;
    } else {
      Mem[Pointer++] = b;
    }
    return ++Written <= AckLimit;
  }
  std::uint8_t ReadByte(bool) override { return Mem[Pointer++]; }
  void Stop() override { ++Stops; }

  std::uint8_t Address;
  std::map<std::uint8_t, std::uint8_t> Mem;
  std::uint8_t Pointer = 0;
  bool First = true;
  int Starts = 0;
  int Stops = 0;
  int Written = 0;
  int AckLimit = 1 << 30;
};
