#pragma once
// The parallel-port programmer board as the port's three registers see it:
// data bit 7 drives an open-collector pull-down on SDA (1 pulls it low),
// status bit 7 senses SDA through an inverter (1 when SDA is low), control
// bit 3 is SCL (1 releases it high). Nothing else of the port is wired; the
// unwired status inputs float high. The registers are addressed by offset
// (0 data, 1 status, 2 control), so the board sits behind any base address.
#include <cstdint>

#include "I2cLineBus.h"

namespace sim {

class ParallelBoard {
 public:
  static constexpr std::uint8_t SdaDrive = 0x80;  // data register
  static constexpr std::uint8_t SdaSense = 0x80;  // status register
  static constexpr std::uint8_t SclLine = 0x08;   // control register

  // Not owned. The board becomes one open-drain driver of the bus. A port
  // after power-up holds data 0x00 and control 0x0C: both lines released.
  explicit ParallelBoard(I2cLineBus& lines);

  void Write(int offset, std::uint8_t value);
  std::uint8_t Read(int offset) const;

  std::uint8_t Data() const { return DataLatch; }
  std::uint8_t Control() const { return ControlLatch; }
  I2cLineBus::DriverId Driver() const { return Id; }

 private:
  I2cLineBus& Lines;
  I2cLineBus::DriverId Id;
  std::uint8_t DataLatch = 0x00;
  std::uint8_t ControlLatch = 0x0C;
};

}  // namespace sim
