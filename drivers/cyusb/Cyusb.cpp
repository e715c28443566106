/*
 * Implements the CyUSB device and its endpoints over a backend: the simulated one when it exists,
 * otherwise libusb. The constructor opens device 0 if any is present. Endpoints are thin handles
 * that route every transfer through the device's one open connection. Backend events arrive
 * through TState's listener callbacks and are posted to the window as WM_DEVICECHANGE messages
 * whose headers live in process-wide stores. Open publishes the device's key and handle under Lock
 * only after the endpoints are built, and Close clears them before dropping the connection.
 */
#include "Cyusb.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "CyusbBackend.h"
#include "Forms.h"
#include "Messages.h"

namespace {

// Notice headers outlive the device objects that post them: a posted notice
// can be dispatched after its poster is gone. Each open gives one handle
// header at most, so the store grows only with plug events.
std::mutex HeaderLock;
std::deque<DEV_BROADCAST_DEVICEINTERFACE> InterfaceHeaders;
std::deque<DEV_BROADCAST_HANDLE> HandleHeaders;

// Returns one header per GUID and reuses it on later calls. A deque keeps earlier headers'
// addresses valid across push_back, which already-posted notices rely on.
const DEV_BROADCAST_DEVICEINTERFACE* InterfaceHeader(const TGUID& guid) {
  std::lock_guard<std::mutex> lock(HeaderLock);
  for (const DEV_BROADCAST_DEVICEINTERFACE& h : InterfaceHeaders)
    if (h.dbch_classguid == guid) return &h;
  InterfaceHeaders.push_back(DEV_BROADCAST_DEVICEINTERFACE{sizeof(DEV_BROADCAST_DEVICEINTERFACE),
                                                           DBT_DEVTYP_DEVICEINTERFACE, 0, guid});
  return &InterfaceHeaders.back();
}

// Appends a new header on every call; handles are never reused, so there is nothing to share.
const DEV_BROADCAST_HANDLE* HandleHeader(void* handle) {
  std::lock_guard<std::mutex> lock(HeaderLock);
  HandleHeaders.push_back(
      DEV_BROADCAST_HANDLE{sizeof(DEV_BROADCAST_HANDLE), DBT_DEVTYP_HANDLE, 0, handle});
  return &HandleHeaders.back();
}

// Handles are never reused in a process, so a late removal notice cannot be
// taken for a device opened after it.
void* NewHandle() {
  // Starts at 0x1000 and steps by 0x10 (0x1000, 0x1010, ...), so a handle is never null and null
  // can mean "not open".
  static std::atomic<std::uintptr_t> next{0x1000};
  return reinterpret_cast<void*>(next.fetch_add(0x10));
}

LPARAM AsParam(const void* header) { return reinterpret_cast<LPARAM>(header); }

}  // namespace

struct CCyUSBDevice::TState : cyusb::Listener {
  TForm* Window = nullptr;
  TGUID Guid;
  std::unique_ptr<cyusb::Backend> Port;
  std::unique_ptr<cyusb::Connection> Conn;  // touched by the caller's thread only
  std::vector<std::unique_ptr<CCyUSBEndPoint>> EndPointList;
  std::uint16_t Vendor = 0;

  // What the event thread may look at: the open device's identity.
  mutable std::mutex Lock;
  const void* OpenKey = nullptr;
  void* Handle = nullptr;

  void DeviceArrived() override {
    if (Window == nullptr) return;
    // The arrival notice goes first; DBT_DEVNODES_CHANGED follows with no header.
    Window->PostMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, AsParam(InterfaceHeader(Guid)));
    Window->PostMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  }

  void DeviceLeft(const void* key, bool offersInterface) override {
    if (Window == nullptr) return;
    void* handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(Lock);
      // A removal carries the handle header only when the departing device is the one currently
      // open; otherwise only the interface notice, if any, is posted.
      if (OpenKey != nullptr && OpenKey == key) handle = Handle;
    }
    if (handle != nullptr)
      Window->PostMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, AsParam(HandleHeader(handle)));
    if (offersInterface)
      Window->PostMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                          AsParam(InterfaceHeader(Guid)));
  }
};

CCyUSBEndPoint::CCyUSBEndPoint(CCyUSBDevice& device, std::uint8_t address)
    : Device(device), EndPointAddress(address) {}

bool CCyUSBEndPoint::XferData(std::uint8_t* buffer, std::int32_t& length) {
  // Address 0 is the placeholder endpoint that Open puts first; it transfers nothing and reports
  // length 0.
  if (EndPointAddress == 0 || length < 0) {
    length = 0;
    return false;
  }
  return Device.Transfer(EndPointAddress, buffer, length, Milliseconds);
}

CCyUSBDevice::CCyUSBDevice(TForm* window, const TGUID& interfaceGuid)
    : State(std::make_unique<TState>()) {
  State->Window = window;
  State->Guid = interfaceGuid;
  State->Port = cyusb::MakeSimulatedBackend(State.get());
  if (!State->Port) State->Port = cyusb::MakeLibusbBackend(State.get());
  // With no device present the object stays closed, and Transfer fails until Open succeeds.
  if (DeviceCount() > 0) Open(0);
}

CCyUSBDevice::~CCyUSBDevice() {
  // Notices stop before Close and the backend's release, so no listener callback runs while the
  // state is being torn down.
  State->Port->StopNotices();
  Close();
  State->Port.reset();
}

std::uint8_t CCyUSBDevice::DeviceCount() {
  const int n = State->Port->Count();
  // Clamps the backend's count into a byte: for example, -1 becomes 0 and 300 becomes 255.
  return static_cast<std::uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

bool CCyUSBDevice::Open(std::uint8_t index) {
  Close();
  std::unique_ptr<cyusb::Connection> conn = State->Port->Open(index);
  if (!conn) return false;
  State->Vendor = conn->VendorId();
  // Index 0 is always the placeholder, so the connection's real endpoints start at index 1.
  State->EndPointList.push_back(std::unique_ptr<CCyUSBEndPoint>(new CCyUSBEndPoint(*this, 0)));
  for (std::uint8_t address : conn->Endpoints())
    State->EndPointList.push_back(
        std::unique_ptr<CCyUSBEndPoint>(new CCyUSBEndPoint(*this, address)));
  std::lock_guard<std::mutex> lock(State->Lock);
  State->OpenKey = conn->Key();
  State->Handle = NewHandle();
  State->Conn = std::move(conn);
  return true;
}

bool CCyUSBDevice::IsOpen() const { return State->Conn != nullptr; }

void* CCyUSBDevice::DeviceHandle() const {
  std::lock_guard<std::mutex> lock(State->Lock);
  return State->Handle;
}

void CCyUSBDevice::Close() {
  std::unique_ptr<cyusb::Connection> conn;
  {
    std::lock_guard<std::mutex> lock(State->Lock);
    // The connection is moved out under the lock but destroyed after the lock is released. The
    // event thread then sees no open key, and the teardown does not run while holding Lock.
    conn = std::move(State->Conn);
    State->OpenKey = nullptr;
    State->Handle = nullptr;
  }
  State->EndPointList.clear();
  State->Vendor = 0;
  conn.reset();
}

void CCyUSBDevice::Reset() {
  if (State->Conn) State->Conn->Reset();
}

std::uint16_t CCyUSBDevice::VendorID() const { return State->Vendor; }

int CCyUSBDevice::EndPointCount() const { return static_cast<int>(State->EndPointList.size()); }

CCyUSBEndPoint* CCyUSBDevice::EndPoints(int index) const {
  // Returns null when the index is out of range, which covers every index when the device is
  // closed.
  if (index < 0 || index >= EndPointCount()) return nullptr;
  return State->EndPointList[static_cast<std::size_t>(index)].get();
}

bool CCyUSBDevice::Transfer(std::uint8_t address, std::uint8_t* buffer, std::int32_t& length,
                            std::uint32_t timeOut) {
  if (!State->Conn) {
    length = 0;
    return false;
  }
  return State->Conn->Transfer(address, buffer, length, timeOut);
}
