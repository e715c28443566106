#pragma once
// The backends a device object works through (internal to the library).
#include <cstdint>
#include <memory>
#include <vector>

namespace cyusb {

// What a backend tells its device object about devices coming and going.
// Called on the backend's event thread (libusb) or on the thread that plugs
// and unplugs (simulation); never while the backend holds a connection's lock.
class Listener {
 public:
  virtual ~Listener() = default;
  // A device offering the interface has arrived.
  virtual void DeviceArrived() = 0;
  // A device has gone; key is its identity (Connection::Key of an open
  // connection to it), offersInterface whether it was one of ours.
  virtual void DeviceLeft(const void* key, bool offersInterface) = 0;
};

// One opened device; destroying it closes the device.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const void* Key() const = 0;
  virtual std::uint16_t VendorId() const = 0;
  // Endpoint addresses of the claimed interface, in descriptor order.
  virtual std::vector<std::uint8_t> Endpoints() const = 0;
  virtual bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::int32_t& length,
                        std::uint32_t timeOut) = 0;
  virtual void Reset() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int Count() = 0;
  // nullptr when the device of that index cannot be opened.
  virtual std::unique_ptr<Connection> Open(int index) = 0;
  // Ends the notices; no Listener call runs or follows once it returns.
  virtual void StopNotices() = 0;
};

std::unique_ptr<Backend> MakeLibusbBackend(Listener* listener);
// nullptr unless ZORFEL_SIM names a chip.
std::unique_ptr<Backend> MakeSimulatedBackend(Listener* listener);

}  // namespace cyusb
