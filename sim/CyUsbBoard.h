#pragma once
// The firmware of the CyUSB programmer board: it takes whole I2C
// transactions as command packets on bulk OUT endpoint 0x02, runs them on the
// bus and leaves one reply packet for bulk IN endpoint 0x86.
//
// Command packets (lengths 16-bit, low byte first):
//   93 addr len_lo len_hi data...   write: start, addr, data, stop
//   92 addr len_lo len_hi           read: start, addr, len bytes (all
//                                   acknowledged but the last), stop
//   94 delay_lo delay_hi            speed setting
// Reply: the command byte, a status (1 success, 0 failure), and for a
// successful read the bytes read. The address byte goes on the bus exactly as
// it arrives, read bit included: a read command whose address byte has bit 0
// clear addresses the target for writing, so it reads 0xFF bytes from the
// released line. A write stops at the first byte the target
// does not acknowledge; a read whose address is not acknowledged reads
// nothing. A packet that does not match its own length field, or that asks
// for more than one packet can carry, fails without touching the bus.
#include <cstdint>
#include <vector>

#include "I2cBus.h"
#include "UsbDevice.h"

namespace sim {

class CyUsbBoard : public UsbDevice {
 public:
  static constexpr std::uint8_t OutEndpoint = 0x02;
  static constexpr std::uint8_t InEndpoint = 0x86;
  static constexpr std::uint8_t CmdRead = 0x92;
  static constexpr std::uint8_t CmdWrite = 0x93;
  static constexpr std::uint8_t CmdSetDelay = 0x94;
  static constexpr int PacketSize = 512;
  static constexpr std::uint16_t CypressVendorId = 0x04B4;

  explicit CyUsbBoard(I2cBus& bus, std::uint16_t vendorId = CypressVendorId);

  // UsbDevice
  std::uint16_t VendorId() const override { return Vendor; }
  std::vector<std::uint8_t> Endpoints() const override;
  bool BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length) override;
  int BulkIn(std::uint8_t endpoint, std::uint8_t* data, int length) override;

  // The last speed value received (0 before any).
  std::uint16_t Delay() const { return DelayValue; }
  // Every command packet received, in order.
  const std::vector<std::vector<std::uint8_t>>& Commands() const { return Received; }
  void ClearCommands() { Received.clear(); }
  void SetRecording(bool on) { Recording = on; }

  struct TFaults {
    bool Silent = false;  // the firmware hangs: commands are taken, no reply ever comes
  } Faults;

 private:
  std::vector<std::uint8_t> RunWrite(const std::uint8_t* packet, int length);
  std::vector<std::uint8_t> RunRead(const std::uint8_t* packet, int length);

  I2cBus& Bus;
  std::uint16_t Vendor;
  std::uint16_t DelayValue = 0;
  std::vector<std::uint8_t> Reply;
  bool ReplyPending = false;
  bool Recording = true;
  std::vector<std::vector<std::uint8_t>> Received;
};

}  // namespace sim
