#pragma once
// A USB device as a host driver sees it: a vendor ID and a set of bulk
// endpoints that move whole transfers. Simulated programmer boards implement
// it; the driver stand-ins plug them into their simulated ports.
#include <cstdint>
#include <vector>

namespace sim {

class UsbDevice {
 public:
  // What a device does with an IN transfer it cannot serve.
  static constexpr int NothingToSend = -1;  // the host's transfer runs into its time-out
  static constexpr int Stalled = -2;        // the endpoint refuses the transfer at once

  virtual ~UsbDevice() = default;
  virtual std::uint16_t VendorId() const = 0;
  // Endpoint addresses of the device's interface, in descriptor order, bit 7
  // set for IN; the control endpoint is not among them.
  virtual std::vector<std::uint8_t> Endpoints() const = 0;
  // Host to device on an OUT endpoint; false when the endpoint refuses it.
  virtual bool BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length) = 0;
  // Device to host on an IN endpoint, at most length bytes: the number of
  // bytes delivered, or NothingToSend or Stalled.
  virtual int BulkIn(std::uint8_t endpoint, std::uint8_t* data, int length) = 0;

  // Opens of this device that fail before one succeeds, as with a device
  // that is still settling after it was plugged in.
  int FailOpens = 0;
};

}  // namespace sim
