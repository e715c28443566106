#pragma once
// The adapter for the USB programmer board behind the CyUSB driver. The board
// runs whole I2C transactions itself: the adapter sends one command packet on
// bulk OUT endpoint 0x02 and reads one reply packet from bulk IN endpoint
// 0x86 per transaction. It follows the board's plugging and unplugging
// through the main window's WM_DEVICECHANGE, which the window passes to
// HandleDeviceChange.
#include <cstdint>
#include <functional>
#include <string>

#include "Dbt.h"
#include "Iicunit.h"
#include "Messages.h"

class TForm;
class CCyUSBDevice;
class CCyUSBEndPoint;

// The interface the CyUSB driver's devices offer.
extern const TGUID CyUsbInterfaceGuid;

class TCyUsbIIC_Base : public TIICBase {
 public:
  static constexpr std::uint8_t CMD_IIC_READ = 0x92;
  static constexpr std::uint8_t CMD_IIC_WRITE = 0x93;
  static constexpr std::uint8_t CMD_SET_DELAY = 0x94;
  static constexpr std::uint8_t OutEndPointAddress = 0x02;
  static constexpr std::uint8_t InEndPointAddress = 0x86;
  static constexpr std::uint16_t CypressVendorId = 0x04B4;
  static constexpr std::uint32_t TransferTimeOut = 25;  // milliseconds
  static constexpr int PacketSize = 512;
  // What one packet carries: a write's data after its 4-byte header, a
  // read's bytes after the 2-byte reply header.
  static constexpr std::int32_t MaxWriteLength = PacketSize - 4;
  static constexpr std::int32_t MaxReadLength = PacketSize - 2;
  // The fixed pause between a transaction's command and its reply.
  static constexpr int PauseIterations = 100000;

  // mainForm receives the driver's device notices. Always succeeds; see
  // Available and Ready.
  explicit TCyUsbIIC_Base(TForm* mainForm);
  ~TCyUsbIIC_Base() override;
  TCyUsbIIC_Base(const TCyUsbIIC_Base&) = delete;
  TCyUsbIIC_Base& operator=(const TCyUsbIIC_Base&) = delete;

  // One command exchange each. False when not Ready, when a transfer fails
  // or times out, when the reply is not a full success reply to this
  // command, and for a length below 0 or above MaxWriteLength/MaxReadLength
  // (nothing is sent then). A failed read leaves Data as it was.
  bool IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data) override;
  bool IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) override;
  // Stores Value unbounded and sends its low 16 bits to the board.
  void SetDelay(std::int32_t Value) override;

  // The main window's WM_DEVICECHANGE. An arrival is acted on at the next
  // message of any kind; the removal of the open device, by its handle,
  // closes it at once.
  void HandleDeviceChange(TMessage& Message);

  bool DriverFileExists(const std::string& Name);
  void FindAndOpenDevice();
  void DeviceAttached();
  void FindEndPoints();
  bool SendDelay();
  bool CyDeviceIsOpen(CCyUSBDevice* Dev);
  void* CyDeviceHandle(CCyUSBDevice* Dev);

  bool ArrivalPending;
  CCyUSBDevice* Device;            // owned; nullptr without the driver file
  CCyUSBEndPoint* InEndPoint;      // belongs to Device
  CCyUSBEndPoint* OutEndPoint;     // belongs to Device
  std::function<void()> OnAttach;  // after a device was opened and configured
  std::function<void()> OnDetach;  // after the open device was removed

 private:
  // Sends sendLength bytes of packet, pauses when asked, reads a reply of
  // replyLength bytes into packet and checks its echo and status.
  bool Exchange(std::uint8_t* Packet, std::int32_t SendLength, std::int32_t ReplyLength,
                bool Pause);
  void Closed();
};
