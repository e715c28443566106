// Preloaded into a real Zorfel by the program tests: its parallel port
// becomes the ppdev device of a made-up system root shared with other
// processes (ZORFEL_TEST_PARPORT_ROOT), served by ppdev's rules, with the
// programmer board and a simulated MTV512 behind it. The chip's flash goes to
// ZORFEL_TEST_PARPORT_FLASH after every transaction that changed it.
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "FakePpdev.h"
#include "I2cBus.h"
#include "I2cLineBus.h"
#include "Mtv512Model.h"
#include "ParallelBoard.h"
#include "Portio.h"

namespace {

std::int64_t Micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The chip, with its flash written out after each transaction that changed it.
class TSavedChip : public sim::I2cTarget {
 public:
  explicit TSavedChip(std::string path) : Path(std::move(path)) { Saved = Chip.Flash(); }
  bool Claims(std::uint8_t a) const override { return Chip.Claims(a); }
  bool Start(std::uint8_t a, bool read) override { return Chip.Start(a, read); }
  bool WriteByte(std::uint8_t b) override { return Chip.WriteByte(b); }
  std::uint8_t ReadByte(bool ack) override { return Chip.ReadByte(ack); }
  void Stop() override {
    Chip.Stop();
    if (Path.empty() || Chip.Flash() == Saved) return;
    Saved = Chip.Flash();
    const std::string next = Path + ".next";
    std::ofstream(next, std::ios::binary)
        .write(reinterpret_cast<const char*>(Saved.data()), static_cast<long>(Saved.size()));
    std::rename(next.c_str(), Path.c_str());
  }

 private:
  sim::Mtv512Model Chip{Micros};
  std::string Path;
  std::array<std::uint8_t, sim::Mtv512Model::FlashSize> Saved{};
};

struct TFakeParport {
  TFakeParport() {
    const char* root = std::getenv("ZORFEL_TEST_PARPORT_ROOT");
    if (root == nullptr || *root == '\0') return;
    const char* flash = std::getenv("ZORFEL_TEST_PARPORT_FLASH");
    Kernel = std::make_unique<TFakePpdev>(root);
    Chip = std::make_unique<TSavedChip>(flash != nullptr ? flash : "");
    Bus.SetLogging(false);
    Bus.Attach(Chip.get());
    Kernel->Port = [this](unsigned long request, void* arg) {
      auto* byte = static_cast<unsigned char*>(arg);
      switch (request) {
        case PPWDATA:
          Board.Write(0, *byte);
          break;
        case PPWCONTROL:
          Board.Write(2, *byte);
          break;
        case PPRDATA:
          *byte = Board.Read(0);
          break;
        case PPRSTATUS:
          *byte = Board.Read(1);
          break;
        case PPRCONTROL:
          *byte = Board.Read(2);
          break;
        default:
          break;  // the mode and the data direction
      }
      return 0;
    };
    PortIoSystemCalls calls{};
    calls.Context = this;
    calls.Open = [](void* self, const char* path) { return Me(self).Kernel->Open(path); };
    calls.Ioctl = [](void* self, int fd, unsigned long request, void* arg) {
      return Me(self).Kernel->Ioctl(fd, request, arg);
    };
    calls.Close = [](void* self, int fd) { Me(self).Kernel->Close(fd); };
    calls.Ioperm = [](void*, unsigned long, unsigned long, int) { return -EPERM; };
    calls.In = [](void*, std::uint16_t) -> std::uint8_t { return 0x7F; };
    calls.Out = [](void*, std::uint8_t, std::uint16_t) {};
    calls.ClaimBoundMs = 20;
    PortIoSetSystemForTesting(&calls);
    PortIoResetForTesting(root, 0);
  }
  ~TFakeParport() {
    if (Kernel == nullptr) return;
    // Gives back what a session still holds while this side still serves it.
    PortIoResetForTesting(nullptr, 0);
    PortIoSetSystemForTesting(nullptr);
  }
  static TFakeParport& Me(void* self) { return *static_cast<TFakeParport*>(self); }

  std::unique_ptr<TFakePpdev> Kernel;
  std::unique_ptr<TSavedChip> Chip;
  sim::I2cBus Bus;
  sim::I2cLineBus Lines{Bus, Micros};
  sim::ParallelBoard Board{Lines};
} Fake;

}  // namespace
