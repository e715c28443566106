// The device object's backend on the simulated ports: devices are plugged
// in and out by SimPlug/SimUnplug, the world's board first of all.
#include <algorithm>
#include <memory>
#include <mutex>

#include "Clock.h"
#include "CyusbBackend.h"
#include "Cyusbsim.h"
#include "Simworld.h"

namespace cyusb {
namespace {

// One set of ports for the whole process, shared by every device object and by SimPlug and
// SimUnplug.
struct TPorts {
  // Listeners are called while Lock is held. Because the mutex is recursive, a listener that calls
  // back into these functions on the same thread does not deadlock.
  std::recursive_mutex Lock;
  std::vector<sim::UsbDevice*> Plugged;
  std::vector<Listener*> Listeners;
  // The board built on the current world's bus, and the world it belongs to.
  std::unique_ptr<sim::CyUsbBoard> WorldBoard;
  std::uint64_t WorldSerial = 0;
  // Boards of worlds that are gone: unplugged, kept so that no pointer to
  // them dangles.
  std::vector<std::unique_ptr<sim::CyUsbBoard>> Retired;
};

TPorts& Ports() {
  // Allocated and never deleted, so it is not destroyed at exit while device objects may still use
  // it.
  static TPorts* ports = new TPorts;  // lives as long as any device object may
  return *ports;
}

bool IsPlugged(TPorts& p, sim::UsbDevice* device) {
  return std::find(p.Plugged.begin(), p.Plugged.end(), device) != p.Plugged.end();
}

void Unplug(TPorts& p, sim::UsbDevice* device) {
  if (!IsPlugged(p, device)) return;
  p.Plugged.erase(std::remove(p.Plugged.begin(), p.Plugged.end(), device), p.Plugged.end());
  // Every simulated departure counts as one of ours, since anything plugged offers the interface.
  for (Listener* l : p.Listeners) l->DeviceLeft(device, true);
}

void Plug(TPorts& p, sim::UsbDevice* device) {
  // nullptr and devices already plugged are ignored, so plugging twice gives neither a second
  // index nor a second notice.
  if (device == nullptr || IsPlugged(p, device)) return;
  p.Plugged.push_back(device);
  for (Listener* l : p.Listeners) l->DeviceArrived();
}

// Keeps the world's board in step with the world: a new world brings a new
// board on its bus, and a board whose world is gone is taken out.
simworld::TSimWorld* SyncWorld(TPorts& p) {
  simworld::TSimWorld* world = simworld::TSimWorld::Get();
  // Serial 0 stands for no world. With no world and nothing built yet, the serials match and
  // nothing changes.
  const std::uint64_t serial = world != nullptr ? world->Serial() : 0;
  if (serial == p.WorldSerial) return world;
  // Example: a world with serial 1 is replaced by serial 2. The old board is unplugged (listeners
  // hear it leave) and retired, then a new board is built on the new bus and plugged in at the end
  // of the list.
  if (p.WorldBoard) {
    Unplug(p, p.WorldBoard.get());
    p.Retired.push_back(std::move(p.WorldBoard));
  }
  p.WorldSerial = serial;
  if (world != nullptr) {
    p.WorldBoard = std::make_unique<sim::CyUsbBoard>(world->Bus());
    Plug(p, p.WorldBoard.get());
  }
  return world;
}

class SimConnection : public Connection {
 public:
  explicit SimConnection(sim::UsbDevice* device)
      : Device(device), Vendor(device->VendorId()), Addresses(device->Endpoints()) {}

  const void* Key() const override { return Device; }
  std::uint16_t VendorId() const override { return Vendor; }
  std::vector<std::uint8_t> Endpoints() const override { return Addresses; }

  bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::int32_t& length,
                std::uint32_t timeOut) override {
    int result;
    {
      TPorts& p = Ports();
      std::lock_guard<std::recursive_mutex> lock(p.Lock);
      // Syncing first means a transfer to the board of a world that has gone fails as unplugged.
      SyncWorld(p);
      if (!IsPlugged(p, Device)) {
        length = 0;
        return false;
      }
      if (endpoint & 0x80)
        result = Device->BulkIn(endpoint, data, length);
      else
        result = Device->BulkOut(endpoint, data, length) ? length : sim::UsbDevice::Stalled;
    }
    // An IN with nothing to send waits the full time-out, as a real device would, after the lock
    // has been released.
    if (result == sim::UsbDevice::NothingToSend) Sleep(timeOut);
    // Any negative result is a failure and moves nothing.
    if (result < 0) {
      length = 0;
      return false;
    }
    length = result;
    return true;
  }

  // Resetting does nothing on the simulated ports.
  void Reset() override {}

 private:
  sim::UsbDevice* Device;
  std::uint16_t Vendor;
  std::vector<std::uint8_t> Addresses;
};

class SimBackend : public Backend {
 public:
  explicit SimBackend(Listener* listener) : Owner(listener) {
    TPorts& p = Ports();
    std::lock_guard<std::recursive_mutex> lock(p.Lock);
    // Registered on construction, so the backend hears every plug and unplug from then on.
    p.Listeners.push_back(Owner);
  }
  ~SimBackend() override { StopNotices(); }

  int Count() override {
    TPorts& p = Ports();
    std::lock_guard<std::recursive_mutex> lock(p.Lock);
    SyncWorld(p);
    return static_cast<int>(p.Plugged.size());
  }

  std::unique_ptr<Connection> Open(int index) override {
    TPorts& p = Ports();
    std::lock_guard<std::recursive_mutex> lock(p.Lock);
    SyncWorld(p);
    if (index < 0 || index >= static_cast<int>(p.Plugged.size())) return nullptr;
    sim::UsbDevice* device = p.Plugged[static_cast<std::size_t>(index)];
    // FailOpens counts opens still to refuse. For example, with 2 the next two Opens return
    // nullptr and the third succeeds.
    if (device->FailOpens > 0) {
      --device->FailOpens;
      return nullptr;
    }
    return std::make_unique<SimConnection>(device);
  }

  void StopNotices() override {
    TPorts& p = Ports();
    std::lock_guard<std::recursive_mutex> lock(p.Lock);
    p.Listeners.erase(std::remove(p.Listeners.begin(), p.Listeners.end(), Owner),
                      p.Listeners.end());
  }

 private:
  Listener* Owner;
};

}  // namespace

std::unique_ptr<Backend> MakeSimulatedBackend(Listener* listener) {
  TPorts& p = Ports();
  std::lock_guard<std::recursive_mutex> lock(p.Lock);
  // nullptr tells the caller there is no simulated world. Otherwise the world's board has just
  // been plugged in before the backend exists.
  if (SyncWorld(p) == nullptr) return nullptr;
  return std::make_unique<SimBackend>(listener);
}

void SimPlug(sim::UsbDevice* device) {
  TPorts& p = Ports();
  std::lock_guard<std::recursive_mutex> lock(p.Lock);
  SyncWorld(p);
  Plug(p, device);
}

void SimUnplug(sim::UsbDevice* device) {
  TPorts& p = Ports();
  std::lock_guard<std::recursive_mutex> lock(p.Lock);
  SyncWorld(p);
  Unplug(p, device);
}

std::vector<sim::UsbDevice*> SimDevices() {
  TPorts& p = Ports();
  std::lock_guard<std::recursive_mutex> lock(p.Lock);
  SyncWorld(p);
  // Returns a copy, so later plugging does not change the caller's list.
  return p.Plugged;
}

sim::CyUsbBoard* SimWorldBoard() {
  TPorts& p = Ports();
  std::lock_guard<std::recursive_mutex> lock(p.Lock);
  SyncWorld(p);
  return p.WorldBoard.get();
}

}  // namespace cyusb
