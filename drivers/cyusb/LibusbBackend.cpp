// The device object's backend on real hardware, through libusb-1.0. Each
// device object has its own libusb context and, while it lives, one event
// thread that turns hot-plug callbacks into notices.
#include <libusb.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "CyusbBackend.h"
#include "Diagnostics.h"
#include "LibusbBoards.h"

namespace cyusb {
namespace {

// Shared by every backend in the process, so the warning that libusb cannot start appears at most
// once, however many device objects are made.
std::once_flag NoUsbReported;

// The libusb calls on one context.
class ContextCalls final : public UsbCalls {
 public:
  explicit ContextCalls(libusb_context* context) : Context(context) {}

  // Copies the list into devices and frees only the array (flag 0), so each device keeps the
  // reference the list gave it. Without a context it answers LIBUSB_ERROR_NOT_SUPPORTED with an
  // empty list.
  int Devices(std::vector<libusb_device*>& devices) override {
    devices.clear();
    if (Context == nullptr) return LIBUSB_ERROR_NOT_SUPPORTED;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(Context, &list);
    if (n < 0) return static_cast<int>(n);
    devices.assign(list, list + n);
    libusb_free_device_list(list, 0);  // the references go to the caller
    return 0;
  }
  void Ref(libusb_device* dev) override { libusb_ref_device(dev); }
  void Unref(libusb_device* dev) override { libusb_unref_device(dev); }
  int DeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) override {
    return libusb_get_device_descriptor(dev, desc);
  }
  int ConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) override {
    // When the active configuration cannot be read, configuration 0 is tried instead.
    if (libusb_get_active_config_descriptor(dev, config) == 0) return 0;
    return libusb_get_config_descriptor(dev, 0, config);
  }
  void FreeConfig(libusb_config_descriptor* config) override {
    libusb_free_config_descriptor(config);
  }
  int Open(libusb_device* dev, libusb_device_handle** handle) override {
    return libusb_open(dev, handle);
  }
  void Close(libusb_device_handle* handle) override { libusb_close(handle); }
  int KernelDriverActive(libusb_device_handle* handle, int interfaceNumber) override {
    return libusb_kernel_driver_active(handle, interfaceNumber);
  }
  int Claim(libusb_device_handle* handle, int interfaceNumber) override {
    return libusb_claim_interface(handle, interfaceNumber);
  }
  void Release(libusb_device_handle* handle, int interfaceNumber) override {
    libusb_release_interface(handle, interfaceNumber);
  }
  int Transfer(libusb_device_handle* handle, std::uint8_t endpoint, bool interrupt,
               std::uint8_t* data, int length, int* moved, unsigned timeOut) override {
    const int rc = interrupt
                       ? libusb_interrupt_transfer(handle, endpoint, data, length, moved, timeOut)
                       : libusb_bulk_transfer(handle, endpoint, data, length, moved, timeOut);
    // moved is printed only when the caller passed somewhere to put it.
    qCDebug(LogCyUsb, "%s transfer on endpoint 0x%02X: %d of %d bytes, %s",
            interrupt ? "interrupt" : "bulk", endpoint, moved != nullptr ? *moved : 0, length,
            libusb_error_name(rc));
    return rc;
  }
  void Reset(libusb_device_handle* handle) override { libusb_reset_device(handle); }

 private:
  libusb_context* Context;
};

// Returns nullptr when libusb cannot start. The backend then checks Context on every call and
// answers 0 devices and no connection, so the device object carries on with nothing attached
// instead of failing.
libusb_context* NewContext() {
  libusb_context* context = nullptr;
  const int rc = libusb_init(&context);
  if (rc == 0) return context;
  std::call_once(NoUsbReported, [rc] {
    qCWarning(LogCyUsb, "USB cannot be reached, so no CyUSB board can be found (%s).",
              libusb_error_name(rc));
  });
  return nullptr;
}

class LibusbBackend : public Backend {
 public:
  explicit LibusbBackend(Listener* listener)
      : Context(NewContext()), Calls(Context), Boards(std::in_place, Calls, listener) {
    if (Context == nullptr) return;
    // Without hot-plug support, or when registration fails, Watching stays false. No thread starts
    // and no notices come, but Count and Open still work by listing.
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
    // Order matters: the event thread is stopped before Boards is destroyed, so no callback
    // reaches freed Boards. Boards drops its device references before libusb_exit ends the context
    // they belong to.
    StopNotices();
    Boards.reset();
    if (Context != nullptr) libusb_exit(Context);
  }

  int Count() override { return Context == nullptr ? 0 : Boards->Count(); }

  std::unique_ptr<Connection> Open(int index) override {
    return Context == nullptr ? nullptr : Boards->Open(index);
  }

  void StopNotices() override {
    // Without a running thread nothing was registered. Because join leaves the thread unjoinable,
    // a second call (the destructor after an explicit StopNotices) does nothing.
    if (!Events.joinable()) return;
    // Set before deregistering, so a callback already under way returns at once.
    Stopping = true;
    libusb_hotplug_deregister_callback(Context, Callback);
    // Wakes the event handler so the loop sees Stopping without waiting out its time-out.
    libusb_interrupt_event_handler(Context);
    Events.join();
  }

 private:
  void RunEvents() {
    while (!Stopping) {
      // Each wait is bounded to 0.2 s, so Stopping is checked again at least that often.
      timeval tv{0, 200000};
      libusb_handle_events_timeout_completed(Context, &tv, nullptr);
    }
  }

  static int LIBUSB_CALL HotPlug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                 void* self) {
    auto* me = static_cast<LibusbBackend*>(self);
    if (me->Stopping) return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) me->Boards->Arrived(dev);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) me->Boards->Left(dev);
    // Returning 0 keeps the callback registered for later events.
    return 0;
  }

  libusb_context* Context;
  ContextCalls Calls;
  std::optional<LibusbBoards> Boards;
  libusb_hotplug_callback_handle Callback = 0;
  bool Watching = false;
  // Atomic because StopNotices writes it on the caller's thread while the event thread and the
  // callbacks read it.
  std::atomic<bool> Stopping{false};
  std::thread Events;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend(Listener* listener) {
  return std::make_unique<LibusbBackend>(listener);
}

}  // namespace cyusb
