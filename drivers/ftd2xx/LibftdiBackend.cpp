// Real FTDI chips through libftdi1. libftdi has no call that tells how many
// received bytes wait, and its read blocks until its buffer is full or the
// chip sends a packet without data, which the chip does only once a latency
// period. Each open device therefore keeps a receive buffer of its own,
// filled by a thread that reads the chip; asking for the count answers from
// that buffer at once, as the adapter's tight polling needs, and reads take
// from it.
#include "LibftdiBackend.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "Diagnostics.h"
#include "ReceiveBuffer.h"

namespace ftd2xx {
namespace {

// A read that asks for more than waits gives the rest this long to come:
// longer than the longest latency timer (255 ms), so bytes the chip has
// already taken in reach the caller.
constexpr std::chrono::milliseconds ReadBound{500};

constexpr const char* UdevRule = "packaging/udev/70-zorfel.rules";

// MPSSE commands the backend sends on its own.
constexpr std::uint8_t SetLowByte = 0x80;
constexpr std::uint8_t SetHighByte = 0x82;
constexpr std::uint8_t DivideBy5On = 0x8B;
constexpr std::uint8_t AdaptiveClockingOff = 0x97;
constexpr std::uint8_t ThreePhaseClockingOff = 0x8D;

struct Device {
  std::unique_ptr<OpenChip> Chip;
  ChipType Type = ChipType::Other;
  std::uint8_t Mode = BitModeReset;
  std::unique_ptr<ReceiveBuffer> Received;
};

std::string Where(const UsbChip& chip) {
  std::string where = "USB bus " + std::to_string(chip.Bus);
  for (std::size_t i = 0; i < chip.Ports.size(); ++i)
    where += (i == 0 ? ", port " : ".") + std::to_string(chip.Ports[i]);
  return where;
}

class LibftdiBackend final : public Backend {
 public:
  explicit LibftdiBackend(ChipSystem& system) : System(system) {}

  Status Open(int deviceIndex, Handle* handle) override {
    if (handle == nullptr) return StatusInvalidParameter;
    *handle = nullptr;
    if (deviceIndex < 0) return StatusDeviceNotFound;
    std::vector<UsbChip> all;
    const int listed = System.List(all);
    if (listed < 0) {
      qCWarning(LogFtdi, "cannot list USB devices: %s (%s)", libusb_error_name(listed),
                libusb_strerror(listed));
      return StatusDeviceNotFound;
    }
    const std::vector<UsbChip> chips = MpsseChips(std::move(all));
    if (static_cast<std::size_t>(deviceIndex) >= chips.size()) {
      qCWarning(LogFtdi,
                "no FTDI device %d with an MPSSE engine found (%zu attached); "
                "USB-serial chips are left alone",
                deviceIndex, chips.size());
      return StatusDeviceNotFound;
    }
    const UsbChip& chip = chips[static_cast<std::size_t>(deviceIndex)];
    // A chip whose serial port is in use is busy, as it is to FTDI's own
    // driver: opening it would unbind the serial driver under that program
    // and reset the chip.
    if (const std::optional<PortUser> user = System.SerialPortUser(chip)) {
      const std::string pid = "pid " + std::to_string(user->Pid);
      const std::string holder = user->Program.empty() ? pid : user->Program + " (" + pid + ")";
      qCWarning(LogFtdi,
                "the FTDI chip on %s is busy: its serial port %s is held open by %s; the chip "
                "is left alone",
                Where(chip).c_str(), user->Port.c_str(), holder.c_str());
      return StatusDeviceNotOpened;
    }
    int usbError = 0;
    std::string detail;
    std::unique_ptr<OpenChip> open = System.Open(chip, &usbError, &detail);
    if (!open) {
      if (usbError == LIBUSB_ERROR_ACCESS)
        qCWarning(LogFtdi,
                  "no permission to open the FTDI chip on %s (%s); install the udev "
                  "rule %s and plug the board in again",
                  Where(chip).c_str(), libusb_error_name(usbError), UdevRule);
      else if (usbError < 0)
        qCWarning(LogFtdi, "cannot open the FTDI chip on %s: %s (%s)", Where(chip).c_str(),
                  libusb_error_name(usbError), libusb_strerror(usbError));
      else
        qCWarning(LogFtdi, "cannot open the FTDI chip on %s: %s", Where(chip).c_str(),
                  detail.c_str());
      return StatusDeviceNotOpened;
    }
    auto device = std::make_unique<Device>();
    device->Type = ChipTypeOf(chip.Release);
    OpenChip* reader = open.get();
    device->Chip = std::move(open);
    try {
      device->Received = std::make_unique<ReceiveBuffer>(
          [reader](std::uint8_t* into, std::size_t capacity) {
            return reader->Receive(into, capacity);
          },
          ReadBound);
    } catch (const std::system_error& e) {
      qCWarning(LogFtdi, "cannot start receiving from the FTDI chip on %s: %s", Where(chip).c_str(),
                e.what());
      return StatusDeviceNotOpened;
    }
    *handle = device.release();
    return StatusOk;
  }

  // The lines go back to the target as inputs before the chip is let go;
  // closing then re-attaches the serial driver.
  Status Close(Handle handle) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (device->Mode == BitModeMpsse) {
      std::vector<std::uint8_t> release = {SetLowByte, 0x00, 0x00};
      if (device->Type != ChipType::Ft4232H)
        release.insert(release.end(), {SetHighByte, 0x00, 0x00});
      device->Chip->Write(release.data(), static_cast<int>(release.size()));
    }
    device->Chip->SetBitMode(0x00, BitModeReset);
    // The reading thread leaves before the chip it reads goes away.
    device->Received.reset();
    device->Chip.reset();
    delete device;
    return StatusOk;
  }

  Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    std::uint32_t n = 0;
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && count > 0) return StatusInvalidParameter;
    const Status status = device->Received->Take(buffer, count, &n);
    if (done != nullptr) *done = n;
    return status;
  }

  Status Write(Handle handle, const void* buffer, std::uint32_t count,
               std::uint32_t* written) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (written != nullptr) *written = 0;
    if (count == 0) return StatusOk;
    if (buffer == nullptr || count > 0x7FFFFFFFu) return StatusInvalidParameter;
    const int rc =
        device->Chip->Write(static_cast<const std::uint8_t*>(buffer), static_cast<int>(count));
    if (rc < 0) return StatusIoError;
    if (written != nullptr) *written = static_cast<std::uint32_t>(rc);
    return StatusOk;
  }

  Status GetQueueStatus(Handle handle, std::uint32_t* waiting) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (waiting == nullptr) return StatusInvalidParameter;
    return device->Received->Waiting(waiting);
  }

  Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    return device->Chip->SetLatencyTimer(milliseconds) < 0 ? StatusIoError : StatusOk;
  }

  // Entering MPSSE starts from empty buffers. The H chips' engine runs from
  // 60 MHz with adaptive and three-phase clocking available; the adapter's
  // clock formula is the 12 MHz engine's, so those chips are set to divide
  // by 5 with both other clockings off. The 2232C/D does not know these
  // commands and would answer each with a bad-command report.
  Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (device->Chip->SetBitMode(mask, mode) < 0) return StatusIoError;
    device->Mode = mode;
    if (mode != BitModeMpsse) return StatusOk;
    const int purged = device->Chip->Purge();
    device->Received->Clear();
    if (purged < 0) return StatusIoError;
    if (!IsHighSpeed(device->Type)) return StatusOk;
    const std::uint8_t setUp[] = {DivideBy5On, AdaptiveClockingOff, ThreePhaseClockingOff};
    return device->Chip->Write(setUp, sizeof setUp) == static_cast<int>(sizeof setUp)
               ? StatusOk
               : StatusIoError;
  }

 private:
  ChipSystem& System;
};

}  // namespace

// bcdDevice values by chip, as FTDI assigns them.
ChipType ChipTypeOf(std::uint16_t release) {
  switch (release) {
    case 0x0500:
      return ChipType::Ft2232C;
    case 0x0700:
      return ChipType::Ft2232H;
    case 0x0800:
      return ChipType::Ft4232H;
    case 0x0900:
      return ChipType::Ft232H;
    default:
      return ChipType::Other;
  }
}

bool IsHighSpeed(ChipType type) {
  return type == ChipType::Ft2232H || type == ChipType::Ft4232H || type == ChipType::Ft232H;
}

std::vector<UsbChip> MpsseChips(std::vector<UsbChip> all) {
  std::erase_if(all, [](const UsbChip& c) { return ChipTypeOf(c.Release) == ChipType::Other; });
  std::stable_sort(all.begin(), all.end(), [](const UsbChip& a, const UsbChip& b) {
    if (a.Bus != b.Bus) return a.Bus < b.Bus;
    return a.Ports < b.Ports;
  });
  return all;
}

std::unique_ptr<Backend> MakeLibftdiBackend(ChipSystem& system) {
  return std::make_unique<LibftdiBackend>(system);
}

}  // namespace ftd2xx
