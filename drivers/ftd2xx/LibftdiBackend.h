#pragma once
// The libftdi1 backend's decisions, apart from the calls that reach USB: which
// attached chips count as devices and in what order, what an open does to the
// chip (serial driver, engine set-up on entering MPSSE) and what closing
// leaves behind. The USB side is a small interface, so the decisions can be
// shown on made-up device lists and chips (internal to the library).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ftd2xx.h"

namespace ftd2xx {

// An FTDI chip as USB lists it; nothing about it needs the chip opened.
struct UsbChip {
  const void* Device = nullptr;  // the system's own token for the chip
  std::uint8_t Bus = 0;
  std::vector<std::uint8_t> Ports;  // port numbers from the root hub down
  std::uint16_t Product = 0;
  // bcdDevice: the chip type, whatever product ID its EEPROM gives it.
  std::uint16_t Release = 0;
};

enum class ChipType {
  Other,    // no MPSSE engine: FT232AM/BM/R, FT-X and anything unknown
  Ft2232C,  // FT2232C/D: engine on channel A, 12 MHz, high byte ACBUS0..3
  Ft2232H,
  Ft4232H,  // engines on channels A and B, no high byte
  Ft232H,
};

ChipType ChipTypeOf(std::uint16_t release);
// The chips whose engine runs from 60 MHz and knows the divide-by-5,
// adaptive-clocking and three-phase commands.
bool IsHighSpeed(ChipType type);
// The chips with an MPSSE engine, ordered by bus number and then port path:
// device index n is the n-th of them.
std::vector<UsbChip> MpsseChips(std::vector<UsbChip> all);

// One opened chip: the libftdi calls the backend makes on it. Destroying it
// closes the chip, which gives the interface back to the serial driver.
class OpenChip {
 public:
  virtual ~OpenChip() = default;
  // The number of bytes written, or a negative code.
  virtual int Write(const std::uint8_t* data, int count) = 0;
  virtual int SetBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
  virtual int SetLatencyTimer(std::uint8_t milliseconds) = 0;
  // Drops what waits in the chip's receive and transmit buffers.
  virtual int Purge() = 0;
  // One read from the chip for the receive thread (see ReceiveSource): the
  // data bytes received, 0 for none, negative when the chip failed.
  virtual int Receive(std::uint8_t* into, std::size_t capacity) = 0;
};

// A program that holds a serial port open.
struct PortUser {
  std::string Port;  // the port's device, /dev/ttyUSB0
  int Pid = 0;
  std::string Program;  // its command name; empty when it cannot be read
};

class ChipSystem {
 public:
  virtual ~ChipSystem() = default;
  // The FTDI chips attached now, opening none of them; a negative libusb
  // error code when USB cannot be listed.
  virtual int List(std::vector<UsbChip>& chips) = 0;
  // A program that holds the serial port of the chip's channel A open, as
  // far as this user can see; nothing when none does or no serial driver
  // has the channel. Opening would take the channel from under that program.
  virtual std::optional<PortUser> SerialPortUser(const UsbChip& chip) = 0;
  // Opens a chip of the last List, its serial driver detached for as long as
  // it stays open and attached again when it closes. On failure nullptr, with
  // libusb's error code in *usbError (0 when libusb had no part in it) and
  // the library's own words in *detail.
  virtual std::unique_ptr<OpenChip> Open(const UsbChip& chip, int* usbError,
                                         std::string* detail) = 0;
};

// The look-up behind SerialPortUser, below `root` ("/" on a real system):
// the tty the serial driver made for channel A, found among the chip's USB
// interfaces under sys/bus/usb/devices, and the first process under proc
// with that tty among its open files.
std::optional<PortUser> FindSerialPortUser(const std::filesystem::path& root, const UsbChip& chip);

// The backend on a chip system (not owned; it outlives the backend).
std::unique_ptr<Backend> MakeLibftdiBackend(ChipSystem& system);

}  // namespace ftd2xx
