#pragma once
// The libusb backend's decisions, apart from the calls that reach USB: which
// devices are boards, which of them may be claimed, what a refusal says, and
// what a hot-plug callback may do. The libusb calls they rest on are a small
// interface, so tests show the decisions on made-up devices (internal to the
// library).
#include <libusb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CyusbBackend.h"

namespace cyusb {

constexpr std::uint16_t CypressVendor = 0x04B4;

// The libusb calls behind the decisions, one for one.
class UsbCalls {
 public:
  virtual ~UsbCalls() = default;
  // The devices attached now, each with a reference for the caller to drop.
  virtual int Devices(std::vector<libusb_device*>& devices) = 0;
  virtual void Ref(libusb_device* dev) = 0;
  virtual void Unref(libusb_device* dev) = 0;
  virtual int DeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) = 0;
  // The active configuration, else the first; FreeConfig gives it back.
  virtual int ConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) = 0;
  virtual void FreeConfig(libusb_config_descriptor* config) = 0;
  virtual int Open(libusb_device* dev, libusb_device_handle** handle) = 0;
  virtual void Close(libusb_device_handle* handle) = 0;
  // 1 when a kernel driver is bound to the interface, 0 when none, or an error.
  virtual int KernelDriverActive(libusb_device_handle* handle, int interfaceNumber) = 0;
  virtual int Claim(libusb_device_handle* handle, int interfaceNumber) = 0;
  virtual void Release(libusb_device_handle* handle, int interfaceNumber) = 0;
  virtual int Transfer(libusb_device_handle* handle, std::uint8_t endpoint, bool interrupt,
                       std::uint8_t* data, int length, int* moved, unsigned timeOut) = 0;
  virtual void Reset(libusb_device_handle* handle) = 0;
};

// The interface that carries the board's endpoints: vendor-specific, with
// bulk 0x02 OUT and bulk 0x86 IN in its first alternate setting.
struct BoardInterface {
  int Number = -1;
  std::vector<std::uint8_t> Endpoints;
  std::vector<std::uint8_t> Types;
};

// The boards among the attached devices. A board is a device of the Cypress
// vendor that offers the board's interface; it is recognised when it
// arrives and at every listing, and kept (with a reference) until it
// leaves, so a departure is matched by its pointer alone.
class LibusbBoards {
 public:
  LibusbBoards(UsbCalls& calls, Listener* listener);
  ~LibusbBoards();
  LibusbBoards(const LibusbBoards&) = delete;
  LibusbBoards& operator=(const LibusbBoards&) = delete;

  // The boards attached now, in the order the system lists them.
  int Count();
  // Opens and claims board `index`; nullptr when it is not there, cannot be
  // opened, or its interface is held by a kernel driver or another program.
  std::unique_ptr<Connection> Open(int index);

  // Hot-plug callbacks, on the event thread.
  void Arrived(libusb_device* dev);
  // libusb allows nothing here but the device's descriptor, and this needs
  // not even that.
  void Left(libusb_device* dev);

 private:
  struct Board {
    libusb_device* Device;
    BoardInterface Interface;
    std::uint16_t Vendor;
  };
  bool IsBoard(libusb_device* dev, Board& board);
  // Lists the devices and keeps the boards among them.
  std::vector<Board> Enumerate();
  std::unique_ptr<Connection> OpenBoard(const Board& board);

  UsbCalls& Calls;
  Listener* Owner;
  std::mutex Lock;
  std::vector<Board> Kept;           // each holds a reference
  std::vector<libusb_device*> Gone;  // left; their references are dropped later
};

// Lets every kind of trouble be reported once more.
void ResetReportsForTesting();

}  // namespace cyusb
