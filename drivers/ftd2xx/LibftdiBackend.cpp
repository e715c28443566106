// Real FTDI chips through libftdi1. libftdi has no call that tells how many
// received bytes wait, so each device keeps a receive buffer of its own:
// asking for the count drains what the chip has sent into it, and reads are
// served from it first.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Ftd2xxBackends.h"

namespace ftd2xx {
namespace {

// One bulk read moves at most this much; libftdi strips the chip's two
// status bytes from every packet.
constexpr int ChunkSize = 4096;
// A read that asks for more than the buffer holds tries the chip this many
// times before it returns with what arrived, as a read time-out would.
constexpr int ReadAttempts = 8;

struct Device {
  ftdi_context* Context = nullptr;
  std::vector<std::uint8_t> Received;
};

class LibftdiBackend final : public Backend {
 public:
  Status Open(int deviceIndex, Handle* handle) override {
    if (handle == nullptr) return StatusInvalidParameter;
    *handle = nullptr;
    if (deviceIndex < 0) return StatusDeviceNotFound;
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr) {
      std::fprintf(stderr, "FTDI: cannot initialise libftdi\n");
      return StatusDeviceNotFound;
    }
    ftdi_device_list* list = nullptr;
    // Vendor and product 0 make libftdi list every FTDI chip it knows.
    int found = ftdi_usb_find_all(ctx, &list, 0, 0);
    if (found <= deviceIndex) {
      if (found < 0)
        std::fprintf(stderr, "FTDI: cannot list USB devices: %s\n", ftdi_get_error_string(ctx));
      else
        std::fprintf(stderr, "FTDI: no FTDI device %d found (%d attached)\n", deviceIndex, found);
      if (list != nullptr) ftdi_list_free(&list);
      ftdi_free(ctx);
      return StatusDeviceNotFound;
    }
    ftdi_device_list* entry = list;
    for (int i = 0; i < deviceIndex; ++i) entry = entry->next;
    // libftdi detaches the serial kernel driver from the interface by default.
    int rc = ftdi_usb_open_dev(ctx, entry->dev);
    ftdi_list_free(&list);
    if (rc < 0) {
      std::fprintf(stderr, "FTDI: cannot open device %d: %s\n", deviceIndex,
                   ftdi_get_error_string(ctx));
      ftdi_free(ctx);
      return StatusDeviceNotOpened;
    }
    // Short USB time-outs keep a poll for waiting bytes from stalling.
    ctx->usb_read_timeout = 50;
    ctx->usb_write_timeout = 1000;
    auto* device = new Device;
    device->Context = ctx;
    *handle = device;
    return StatusOk;
  }

  Status Close(Handle handle) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    ftdi_usb_close(device->Context);
    ftdi_free(device->Context);
    delete device;
    return StatusOk;
  }

  Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && count > 0) return StatusInvalidParameter;
    for (int attempt = 0; device->Received.size() < count && attempt < ReadAttempts; ++attempt) {
      int got = Drain(*device);
      if (got < 0) return StatusIoError;
      if (got == 0 && attempt > 0) break;
    }
    std::uint32_t n = std::min<std::uint32_t>(count, device->Received.size());
    if (n > 0) {
      std::memcpy(buffer, device->Received.data(), n);
      device->Received.erase(device->Received.begin(), device->Received.begin() + n);
    }
    if (done != nullptr) *done = n;
    return StatusOk;
  }

  Status Write(Handle handle, const void* buffer, std::uint32_t count,
               std::uint32_t* written) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (written != nullptr) *written = 0;
    if (count == 0) return StatusOk;
    if (buffer == nullptr || count > 0x7FFFFFFFu) return StatusInvalidParameter;
    int rc = ftdi_write_data(device->Context, static_cast<const unsigned char*>(buffer),
                             static_cast<int>(count));
    if (rc < 0) return StatusIoError;
    if (written != nullptr) *written = static_cast<std::uint32_t>(rc);
    return StatusOk;
  }

  Status GetQueueStatus(Handle handle, std::uint32_t* waiting) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    if (waiting == nullptr) return StatusInvalidParameter;
    if (Drain(*device) < 0) return StatusIoError;
    *waiting = static_cast<std::uint32_t>(device->Received.size());
    return StatusOk;
  }

  Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    return ftdi_set_latency_timer(device->Context, milliseconds) < 0 ? StatusIoError : StatusOk;
  }

  Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    return ftdi_set_bitmode(device->Context, mask, mode) < 0 ? StatusIoError : StatusOk;
  }

 private:
  // Moves whatever the chip has sent into the device's buffer; the number
  // of bytes moved, or -1 on a USB failure. A time-out is no failure: the
  // chip just had nothing to say.
  static int Drain(Device& device) {
    unsigned char chunk[ChunkSize];
    int rc = ftdi_read_data(device.Context, chunk, ChunkSize);
    if (rc == LIBUSB_ERROR_TIMEOUT) return 0;
    if (rc < 0) return -1;
    device.Received.insert(device.Received.end(), chunk, chunk + rc);
    return rc;
  }
};

}  // namespace

Backend& LibftdiBackendInstance() {
  static LibftdiBackend backend;
  return backend;
}

}  // namespace ftd2xx
