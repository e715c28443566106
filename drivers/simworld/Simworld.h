#pragma once
// The simulated world the driver stand-ins share: one process-wide I2C bus
// with the chip that ZORFEL_SIM names on it, its line-level view for the
// bit-level boards, the chip's flash kept in a file between runs, and the
// VCD trace of the lines.
//
// Environment (read here and only here, on the first TSimWorld::Get()):
//   ZORFEL_SIM        "rtd2120" or "mtv512" (any case): the world exists and
//                     the drivers simulate; anything else: no world, the
//                     drivers use the real hardware
//   ZORFEL_SIM_FLASH  file of the chip's flash as raw bytes (RTD2120: bank 0
//                     then bank 1, 128 KB; MTV512: 64 KB); loaded at start,
//                     created from the erased chip when missing, updated in
//                     place after every transaction that changed the flash
//   ZORFEL_SIM_TRACE  VCD file that receives every line change of the run;
//                     its time starts at the first change and it is closed
//                     with a time stamp when the world ends
//
// How a driver stand-in uses it:
//   if (simworld::TSimWorld* w = simworld::TSimWorld::Get()) {
//     // transaction-level board (CyUSB firmware): w->Bus()
//     // bit-level board (parallel port, MPSSE): w->Lines(), a driver of its own
//   }
// Keep what you build on the world keyed by Serial(): a test may replace the
// world (ResetForTesting), and a new world has a new serial.
//
// Everything here runs on the one thread that drives the board.
#include <cstdint>
#include <memory>
#include <string>

#include "I2cBus.h"
#include "I2cLineBus.h"

#define SIMWORLD_API __attribute__((visibility("default")))

namespace sim {
class Rtd2120Model;
class Mtv512Model;
}  // namespace sim

namespace simworld {

class SIMWORLD_API TSimWorld {
 public:
  // The world, built on first use from the environment; nullptr when
  // ZORFEL_SIM names no chip.
  static TSimWorld* Get();
  // Saves and drops the current world; the next Get() reads the environment
  // again. For tests, which set ZORFEL_SIM and friends with setenv.
  static void ResetForTesting();

  // "rtd2120" or "mtv512".
  const std::string& ChipName() const { return Name; }
  // Distinct for every world built in this process.
  std::uint64_t Serial() const { return SerialNo; }

  // The transaction-level bus with the chip attached. Its log is off (a burn
  // makes millions of transactions); a test that reads it turns it on.
  sim::I2cBus& Bus() { return TheBus; }
  // The lines of the same bus; its slave front end feeds Bus().
  sim::I2cLineBus& Lines() { return TheLines; }

  // The chip model, for tests to read the flash and set fault switches;
  // nullptr when the world holds the other chip.
  sim::Rtd2120Model* Rtd2120() { return Rtd; }
  sim::Mtv512Model* Mtv512() { return Mtv; }

  // Writes what changed in the flash since the last save to the flash file
  // (nothing without one). Runs by itself after every transaction and when
  // the world goes away; false when the file could not be written.
  bool SaveFlash();
  // Flushes the VCD trace file, if any.
  void FlushTrace();

  ~TSimWorld();

 private:
  struct TImpl;
  TSimWorld(const std::string& chip, std::uint64_t serial);

  std::string Name;
  std::uint64_t SerialNo;
  sim::I2cBus TheBus;
  sim::I2cLineBus TheLines;
  sim::Rtd2120Model* Rtd = nullptr;
  sim::Mtv512Model* Mtv = nullptr;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace simworld
