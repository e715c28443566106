#pragma once
// A TIICBase that hands each transaction to the transaction-level simulated
// bus, whose log records it. Tests can make the adapter itself refuse
// transfers, as a failing board would.
#include "I2cBus.h"
#include "Iicunit.h"

class TSimBusAdapter : public TIICBase {
 public:
  explicit TSimBusAdapter(sim::I2cBus& bus) : Bus(bus) {
    Available = true;
    Ready = true;
  }
  bool IICWrite(std::uint8_t address, std::int32_t length, const std::uint8_t* data) override {
    ++Writes;
    bool ok = Bus.Write(address, data, length);
    return FailWrites ? false : ok;
  }
  bool IICRead(std::uint8_t address, std::int32_t length, std::uint8_t* data) override {
    ++Reads;
    bool ok = Bus.Read(address, data, length);
    return FailReads ? false : ok;
  }

  sim::I2cBus& Bus;
  bool FailWrites = false;  // report every write as failed (the bus still sees it)
  bool FailReads = false;
  int Writes = 0;
  int Reads = 0;
};
