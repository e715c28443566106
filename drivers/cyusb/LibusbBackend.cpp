// The device object's backend on real hardware, through libusb-1.0. Each
// device object has its own libusb context and, while it lives, one event
// thread that turns hot-plug callbacks into notices.
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "CyusbBackend.h"

namespace cyusb {
namespace {

constexpr std::uint8_t BoardOut = 0x02;
constexpr std::uint8_t BoardIn = 0x86;

// One line on standard error per kind of trouble and process.
void ReportOnce(std::once_flag& flag, const char* what, int code) {
  std::call_once(flag, [&] {
    std::fprintf(stderr, "CyUSB: %s (%s).\n", what, libusb_error_name(code));
  });
}
std::once_flag NoUsbReported;
std::once_flag NoAccessReported;
std::once_flag NoBoardReported;

// The interface that carries the board's endpoints: vendor-specific, with
// bulk 0x02 OUT and bulk 0x86 IN in its first alternate setting.
struct TBoardInterface {
  int Number = -1;
  std::vector<std::uint8_t> Endpoints;
  std::vector<std::uint8_t> Types;
};

TBoardInterface FindBoardInterface(libusb_device* dev) {
  TBoardInterface found;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != 0 &&
      libusb_get_config_descriptor(dev, 0, &config) != 0)
    return found;
  for (int i = 0; i < config->bNumInterfaces && found.Number < 0; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    if (alt.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
    bool out = false, in = false;
    TBoardInterface candidate;
    candidate.Number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      const std::uint8_t type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      candidate.Endpoints.push_back(ep.bEndpointAddress);
      candidate.Types.push_back(type);
      if (type == LIBUSB_TRANSFER_TYPE_BULK && ep.bEndpointAddress == BoardOut) out = true;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && ep.bEndpointAddress == BoardIn) in = true;
    }
    if (out && in) found = candidate;
  }
  libusb_free_config_descriptor(config);
  return found;
}

class LibusbConnection : public Connection {
 public:
  LibusbConnection(libusb_device_handle* handle, TBoardInterface itf, std::uint16_t vendor)
      : Handle(handle), Interface(std::move(itf)), Vendor(vendor) {}
  ~LibusbConnection() override {
    libusb_release_interface(Handle, Interface.Number);
    libusb_close(Handle);
  }
  const void* Key() const override { return libusb_get_device(Handle); }
  std::uint16_t VendorId() const override { return Vendor; }
  std::vector<std::uint8_t> Endpoints() const override { return Interface.Endpoints; }

  bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::int32_t& length,
                std::uint32_t timeOut) override {
    std::uint8_t type = LIBUSB_TRANSFER_TYPE_BULK;
    for (std::size_t i = 0; i < Interface.Endpoints.size(); ++i)
      if (Interface.Endpoints[i] == endpoint) type = Interface.Types[i];
    int moved = 0;
    int rc;
    if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
      rc = libusb_interrupt_transfer(Handle, endpoint, data, length, &moved, timeOut);
    else
      rc = libusb_bulk_transfer(Handle, endpoint, data, length, &moved, timeOut);
    length = moved;
    return rc == 0;
  }

  void Reset() override { libusb_reset_device(Handle); }

 private:
  libusb_device_handle* Handle;
  TBoardInterface Interface;
  std::uint16_t Vendor;
};

class LibusbBackend : public Backend {
 public:
  explicit LibusbBackend(Listener* listener) : Owner(listener) {
    const int rc = libusb_init(&Context);
    if (rc != 0) {
      Context = nullptr;
      ReportOnce(NoUsbReported, "USB cannot be reached, so no CyUSB board can be found", rc);
      return;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      Watching = libusb_hotplug_register_callback(
                     Context,
                     static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                       LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                     static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                     LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::HotPlug,
                     this, &Callback) == LIBUSB_SUCCESS;
    }
    if (Watching) Events = std::thread([this] { RunEvents(); });
  }

  ~LibusbBackend() override {
    StopNotices();
    if (Context != nullptr) libusb_exit(Context);
  }

  int Count() override {
    int n = 0;
    ForEachBoard([&](libusb_device*, const TBoardInterface&) {
      ++n;
      return false;
    });
    if (n == 0 && Context != nullptr)
      std::call_once(NoBoardReported, [] {
        std::fprintf(stderr, "CyUSB: no CyUSB board is attached; it is looked for again when one is plugged in.\n");
      });
    return n;
  }

  std::unique_ptr<Connection> Open(int index) override {
    std::unique_ptr<Connection> conn;
    int i = 0;
    ForEachBoard([&](libusb_device* dev, const TBoardInterface& itf) {
      if (i++ != index) return false;
      conn = OpenBoard(dev, itf);
      return true;
    });
    return conn;
  }

  void StopNotices() override {
    if (!Events.joinable()) return;
    Stopping = true;
    libusb_hotplug_deregister_callback(Context, Callback);
    libusb_interrupt_event_handler(Context);
    Events.join();
  }

 private:
  // Calls fn for each device offering the board's interface, in the order
  // the system lists them, until fn returns true.
  template <typename Fn>
  void ForEachBoard(Fn fn) {
    if (Context == nullptr) return;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(Context, &list);
    for (ssize_t i = 0; i < n; ++i) {
      TBoardInterface itf = FindBoardInterface(list[i]);
      if (itf.Number >= 0 && fn(list[i], itf)) break;
    }
    if (n >= 0) libusb_free_device_list(list, 1);
  }

  static std::unique_ptr<Connection> OpenBoard(libusb_device* dev, const TBoardInterface& itf) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    int rc = libusb_open(dev, &handle);
    if (rc != 0) {
      if (rc == LIBUSB_ERROR_ACCESS)
        ReportOnce(NoAccessReported,
                   "no permission to open the CyUSB board; install its udev rule", rc);
      return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, itf.Number);
    if (rc != 0) {
      libusb_close(handle);
      return nullptr;
    }
    return std::make_unique<LibusbConnection>(handle, itf, desc.idVendor);
  }

  void RunEvents() {
    while (!Stopping) {
      timeval tv{0, 200000};
      libusb_handle_events_timeout_completed(Context, &tv, nullptr);
    }
  }

  static int LIBUSB_CALL HotPlug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                 void* self) {
    auto* me = static_cast<LibusbBackend*>(self);
    if (me->Stopping) return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      if (FindBoardInterface(dev).Number >= 0) me->Owner->DeviceArrived();
    } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
      // Every departure is passed on: the open board must be recognised
      // even when its descriptors can no longer be read.
      me->Owner->DeviceLeft(dev, FindBoardInterface(dev).Number >= 0);
    }
    return 0;
  }

  Listener* Owner;
  libusb_context* Context = nullptr;
  libusb_hotplug_callback_handle Callback = 0;
  bool Watching = false;
  std::atomic<bool> Stopping{false};
  std::thread Events;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend(Listener* listener) {
  return std::make_unique<LibusbBackend>(listener);
}

}  // namespace cyusb
