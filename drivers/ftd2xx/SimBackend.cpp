// The simulated FTDI board: one FTDI chip (device index 0) whose MPSSE
// engine runs the written command stream on the lines of the simulated
// world's bus and fills the receive queue the adapter polls.
#include <cstdio>
#include <memory>

#include "Clock.h"
#include "Ftd2xxBackends.h"
#include "Mpsse.h"
#include "Simworld.h"

namespace ftd2xx {
namespace {

// The board as it stands on one world: the chip keeps its engine state
// (pins, divisor, unread bytes) across a close and a new open, as the real
// chip does while it stays plugged in. Its latency timer runs on the
// platform clock, like everything else the simulated world times.
struct Board {
  explicit Board(simworld::TSimWorld& world)
      : Serial(world.Serial()),
        Wiring(world.Lines()),
        Engine(Wiring, [] { return Clock().MonotonicMicros(); }) {}
  std::uint64_t Serial;
  sim::MpsseI2cWiring Wiring;
  sim::Mpsse Engine;
  bool Opened = false;
  bool MpsseMode = false;
};

class SimBackend final : public Backend {
 public:
  Status Open(int deviceIndex, Handle* handle) override {
    if (handle == nullptr) return StatusInvalidParameter;
    *handle = nullptr;
    Board* board = Current();
    if (board == nullptr || deviceIndex != 0) return StatusDeviceNotFound;
    // One owner at a time, as the driver grants it.
    if (board->Opened) return StatusDeviceNotOpened;
    board->Opened = true;
    *handle = board;
    return StatusOk;
  }

  Status Close(Handle handle) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    board->Opened = false;
    return StatusOk;
  }

  Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    if (buffer == nullptr && count > 0) return StatusInvalidParameter;
    // What has not arrived is not waited for: the engine has already run
    // everything written, so nothing more can come.
    const std::size_t n = board->Engine.Read(static_cast<std::uint8_t*>(buffer), count);
    if (done != nullptr) *done = static_cast<std::uint32_t>(n);
    return StatusOk;
  }

  Status Write(Handle handle, const void* buffer, std::uint32_t count,
               std::uint32_t* written) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    if (buffer == nullptr && count > 0) return StatusInvalidParameter;
    // Outside MPSSE mode the bytes would go to the serial port, which on
    // this board leads nowhere.
    if (board->MpsseMode) board->Engine.Write(static_cast<const std::uint8_t*>(buffer), count);
    if (written != nullptr) *written = count;
    return StatusOk;
  }

  Status GetQueueStatus(Handle handle, std::uint32_t* waiting) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    if (waiting == nullptr) return StatusInvalidParameter;
    *waiting = static_cast<std::uint32_t>(board->Engine.Waiting());
    return StatusOk;
  }

  Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    board->Engine.SetLatencyTimer(milliseconds);
    return StatusOk;
  }

  Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override {
    Board* board = Valid(handle);
    if (board == nullptr) return StatusInvalidHandle;
    if (mode == BitModeReset) {
      board->Engine.Reset();
      board->MpsseMode = false;
    } else if (mode == BitModeMpsse) {
      board->MpsseMode = true;
    } else {
      // Other bit-bang modes drive nothing this board is wired for.
      board->MpsseMode = false;
    }
    return StatusOk;
  }

 private:
  // The board on the current world, built anew when a test replaced it.
  Board* Current() {
    simworld::TSimWorld* world = simworld::TSimWorld::Get();
    if (world == nullptr) return nullptr;
    // A board left from a world a test replaced touches nothing of it when
    // it goes.
    if (!TheBoard || TheBoard->Serial != world->Serial())
      TheBoard = std::make_unique<Board>(*world);
    return TheBoard.get();
  }

  Board* Valid(Handle handle) {
    Board* board = Current();
    return board != nullptr && handle == board && board->Opened ? board : nullptr;
  }

  std::unique_ptr<Board> TheBoard;
};

}  // namespace

Backend* SimulatedBackendInstance() {
  if (simworld::TSimWorld::Get() == nullptr) return nullptr;
  static SimBackend backend;
  return &backend;
}

}  // namespace ftd2xx
