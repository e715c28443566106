// Real FTDI chips through libftdi1. libftdi has no call that tells how many
// received bytes wait, and its read blocks: it goes on reading until its
// buffer is full or the chip sends a packet without data, which the chip
// does only once a latency period. Each open device therefore keeps a
// receive buffer of its own, filled by a thread that does the chip's bulk
// reads; asking for the count answers from that buffer at once, as the
// adapter's tight polling needs, and reads take from it.
#include <ftdi.h>
#include <libusb.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "Ftd2xxBackends.h"
#include "ReceiveBuffer.h"

namespace ftd2xx {
namespace {

// A read that asks for more than waits gives the rest this long to come:
// longer than the longest latency timer (255 ms), so bytes the chip has
// already taken in reach the caller.
constexpr std::chrono::milliseconds ReadBound{500};
// One bulk read waits at most this long. A working chip answers every
// latency period, data or not, well within it, so a transfer is never cut
// short in the middle of a packet; the bound only keeps closing a device
// that stopped answering from hanging.
constexpr unsigned TransferTimeoutMs = 300;
constexpr int WriteTimeoutMs = 1000;

struct Device {
  ftdi_context* Context = nullptr;
  std::unique_ptr<ReceiveBuffer> Received;
};

// One bulk read from the chip. It goes to libusb itself rather than through
// ftdi_read_data: that one holds a short answer until the chip's next empty
// packet, a latency period later, and drops what it had read when a transfer
// times out. The reading thread touches nothing of the libftdi context, so
// the caller's writes and control requests on it never race with it;
// libusb allows transfers on one device from several threads.
int ReceiveFromChip(libusb_device_handle* usb, unsigned char endpoint, std::size_t packetSize,
                    std::uint8_t* into, std::size_t capacity) {
  unsigned char packets[ReceiveBuffer::ChunkSize];
  int length = 0;
  const int rc = libusb_bulk_transfer(usb, endpoint, packets, sizeof packets, &length,
                                      TransferTimeoutMs);
  // A time-out is no failure: the chip just had nothing to say, and what did
  // arrive before it still counts.
  if (rc < 0 && rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_INTERRUPTED) {
    std::fprintf(stderr, "FTDI: receiving from the device failed: %s\n", libusb_error_name(rc));
    return rc;
  }
  if (length <= 0) return 0;
  return static_cast<int>(
      StripModemStatus(packets, static_cast<std::size_t>(length), packetSize, into, capacity));
}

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
    ctx->usb_write_timeout = WriteTimeoutMs;
    auto device = std::make_unique<Device>();
    device->Context = ctx;
    // The thread gets copies of what it needs, fixed from here on.
    libusb_device_handle* usb = ctx->usb_dev;
    const auto endpoint = static_cast<unsigned char>(ctx->out_ep);
    const std::size_t packetSize = ctx->max_packet_size;
    try {
      device->Received = std::make_unique<ReceiveBuffer>(
          [usb, endpoint, packetSize](std::uint8_t* into, std::size_t capacity) {
            return ReceiveFromChip(usb, endpoint, packetSize, into, capacity);
          },
          ReadBound);
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "FTDI: cannot start receiving from device %d: %s\n", deviceIndex,
                   e.what());
      ftdi_usb_close(ctx);
      ftdi_free(ctx);
      return StatusDeviceNotOpened;
    }
    *handle = device.release();
    return StatusOk;
  }

  Status Close(Handle handle) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    // The reading thread leaves before the device it reads goes away.
    device->Received.reset();
    ftdi_usb_close(device->Context);
    ftdi_free(device->Context);
    delete device;
    return StatusOk;
  }

  Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) override {
    auto* device = static_cast<Device*>(handle);
    if (device == nullptr) return StatusInvalidHandle;
    std::uint32_t n = 0;
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && count > 0) return StatusInvalidParameter;
    const Status status = device->Received->Take(buffer, count, &n);
    if (done != nullptr) *done = n;
    return status;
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
    return device->Received->Waiting(waiting);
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
};

}  // namespace

Backend& LibftdiBackendInstance() {
  static LibftdiBackend backend;
  return backend;
}

}  // namespace ftd2xx
