#pragma once
// The CyUSB class library as the CyUSB adapter sees it: a device object that
// finds the devices offering the board's interface, opens one by its index
// and lists its endpoints; endpoint objects that move bulk transfers with a
// time-out; and device-change notices posted to a window as WM_DEVICECHANGE.
//
// Behind a device object sits one backend: libusb-1.0 on real hardware, or,
// when and only when ZORFEL_SIM names a chip, the simulated USB ports
// (Cyusbsim.h) with the board's firmware on the simulated bus.
//
// On Linux a device offers the board's interface when one interface of its
// active configuration is vendor-specific (class 0xFF) and carries the bulk
// endpoints 0x02 (OUT) and 0x86 (IN); that interface is claimed on open.
//
// Notices to the window (only while the device object lives):
// - a device offering the interface arrives: DBT_DEVICEARRIVAL with a
//   DEV_BROADCAST_DEVICEINTERFACE header, followed by DBT_DEVNODES_CHANGED
//   (lParam 0), as the system follows every arrival with a node change;
// - the open device goes away: DBT_DEVICEREMOVECOMPLETE with a
//   DEV_BROADCAST_HANDLE header holding its handle, then
//   DBT_DEVICEREMOVECOMPLETE with the interface header;
// - another device offering the interface goes away: the latter only.
// Notices come from the library's event thread and are posted, never sent;
// the headers stay valid for the rest of the process.
#include <cstdint>
#include <memory>

#include "Dbt.h"

#define CYUSB_API __attribute__((visibility("default")))

class TForm;
class CCyUSBDevice;

class CYUSB_API CCyUSBEndPoint {
 public:
  static constexpr std::uint32_t DefaultTimeOut = 10000;

  CCyUSBEndPoint(const CCyUSBEndPoint&) = delete;
  CCyUSBEndPoint& operator=(const CCyUSBEndPoint&) = delete;

  // Bit 7 set for IN; 0 for the control endpoint.
  std::uint8_t Address() const { return EndPointAddress; }
  // Milliseconds each transfer waits before it gives up.
  std::uint32_t TimeOut() const { return Milliseconds; }
  void SetTimeOut(std::uint32_t milliseconds) { Milliseconds = milliseconds; }
  // One synchronous transfer: OUT sends length bytes from buffer, IN receives
  // at most length bytes into it. length returns the bytes moved. False on a
  // failure or a time-out; the control endpoint moves nothing.
  bool XferData(std::uint8_t* buffer, std::int32_t& length);

 private:
  friend class CCyUSBDevice;
  CCyUSBEndPoint(CCyUSBDevice& device, std::uint8_t address);

  CCyUSBDevice& Device;
  std::uint8_t EndPointAddress;
  std::uint32_t Milliseconds = DefaultTimeOut;
};

class CYUSB_API CCyUSBDevice {
 public:
  // Registers window (nullptr for none) for the notices of devices offering
  // the interface and opens device 0 when there is one.
  CCyUSBDevice(TForm* window, const TGUID& interfaceGuid);
  // Closes the open device and ends the window's notices.
  ~CCyUSBDevice();
  CCyUSBDevice(const CCyUSBDevice&) = delete;
  CCyUSBDevice& operator=(const CCyUSBDevice&) = delete;

  // Devices that offer the interface now (at most 255).
  std::uint8_t DeviceCount();
  // Closes any open device, then opens the device of that index; true when
  // it is open.
  bool Open(std::uint8_t index);
  bool IsOpen() const;
  // The open device's handle (nullptr when none); each open gives a new one.
  void* DeviceHandle() const;
  void Close();
  // Resets the open device's port; nothing without an open device.
  void Reset();
  // The open device's USB vendor ID; 0 without one.
  std::uint16_t VendorID() const;
  // The open device's endpoints, entry 0 being the control endpoint; 0 and
  // nullptr without an open device. They belong to the device object and
  // live until the next Open, Close or the object's end.
  int EndPointCount() const;
  CCyUSBEndPoint* EndPoints(int index) const;

  struct TState;

 private:
  friend class CCyUSBEndPoint;
  bool Transfer(std::uint8_t address, std::uint8_t* buffer, std::int32_t& length,
                std::uint32_t timeOut);

  std::unique_ptr<TState> State;
};
