// The USB side of the libftdi1 backend: listing FTDI chips, opening one with
// libftdi, and the calls on an open chip.
#include <ftdi.h>
#include <libusb.h>

#include "Diagnostics.h"
#include "Ftd2xxBackends.h"
#include "LibftdiBackend.h"
#include "ReceiveBuffer.h"

namespace ftd2xx {
namespace {

// One bulk read waits at most this long. A working chip answers every
// latency period, data or not, well within it, so a transfer is never cut
// short in the middle of a packet; the bound only keeps closing a device
// that stopped answering from hanging.
constexpr unsigned TransferTimeoutMs = 300;
constexpr int WriteTimeoutMs = 1000;
// The adapter drives channel A, the one every MPSSE chip has an engine on.
constexpr int ChannelA = 0;

class LibftdiChip final : public OpenChip {
 public:
  explicit LibftdiChip(ftdi_context* context)
      : Context(context),
        Usb(context->usb_dev),
        Endpoint(static_cast<unsigned char>(context->out_ep)),
        PacketSize(context->max_packet_size) {
    Context->usb_write_timeout = WriteTimeoutMs;
  }
  // Releasing the interface lets libusb attach the serial driver again.
  ~LibftdiChip() override {
    ftdi_usb_close(Context);
    ftdi_free(Context);
  }

  int Write(const std::uint8_t* data, int count) override {
    const int written = ftdi_write_data(Context, data, count);
    qCDebug(LogFtdi, "wrote %d of %d bytes", written, count);
    return written;
  }
  int SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    return ftdi_set_bitmode(Context, mask, mode);
  }
  int SetLatencyTimer(std::uint8_t milliseconds) override {
    return ftdi_set_latency_timer(Context, milliseconds);
  }
  int Purge() override { return ftdi_tcioflush(Context); }

  // One bulk read from the chip. It goes to libusb itself rather than through
  // ftdi_read_data: that one holds a short answer until the chip's next
  // empty packet, a latency period later, and drops what it had read when a
  // transfer times out. The reading thread touches nothing of the libftdi
  // context, so the caller's writes and control requests on it never race
  // with it; libusb allows transfers on one device from several threads.
  int Receive(std::uint8_t* into, std::size_t capacity) override {
    unsigned char packets[ReceiveBuffer::ChunkSize];
    int length = 0;
    const int rc =
        libusb_bulk_transfer(Usb, Endpoint, packets, sizeof packets, &length, TransferTimeoutMs);
    // A time-out is no failure: the chip just had nothing to say, and what
    // did arrive before it still counts.
    if (rc < 0 && rc != LIBUSB_ERROR_TIMEOUT && rc != LIBUSB_ERROR_INTERRUPTED) {
      qCWarning(LogFtdi, "receiving from the device failed: %s", libusb_error_name(rc));
      return rc;
    }
    if (length <= 0) return 0;
    const std::size_t data =
        StripModemStatus(packets, static_cast<std::size_t>(length), PacketSize, into, capacity);
    // The chip's status-only packets every latency period are no news.
    if (data > 0) qCDebug(LogFtdi, "received %zu bytes", data);
    return static_cast<int>(data);
  }

 private:
  ftdi_context* Context;
  // Fixed from the open on; the reading thread uses only these.
  libusb_device_handle* Usb;
  unsigned char Endpoint;
  std::size_t PacketSize;
};

class LibftdiSystem final : public ChipSystem {
 public:
  ~LibftdiSystem() override { Forget(); }

  int List(std::vector<UsbChip>& chips) override {
    Forget();
    chips.clear();
    Context = ftdi_new();
    if (Context == nullptr) return StartFailure();
    // Vendor and product 0 make libftdi list every FTDI chip it knows.
    const int found = ftdi_usb_find_all(Context, &Devices, 0, 0);
    if (found < 0) {
      const int reason = ListFailure(found);
      Forget();
      return reason;
    }
    for (ftdi_device_list* entry = Devices; entry != nullptr; entry = entry->next) {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(entry->dev, &desc) != 0) continue;
      UsbChip chip;
      chip.Device = entry->dev;
      chip.Bus = libusb_get_bus_number(entry->dev);
      std::uint8_t ports[8];
      const int depth = libusb_get_port_numbers(entry->dev, ports, sizeof ports);
      if (depth > 0) chip.Ports.assign(ports, ports + depth);
      chip.Product = desc.idProduct;
      chip.Release = desc.bcdDevice;
      chips.push_back(std::move(chip));
    }
    return 0;
  }

  std::optional<PortUser> SerialPortUser(const UsbChip& chip) override {
    return FindSerialPortUser("/", chip);
  }

  std::unique_ptr<OpenChip> Open(const UsbChip& chip, int* usbError, std::string* detail) override {
    *usbError = 0;
    libusb_device* dev = Listed(chip.Device);
    if (dev == nullptr) {
      *usbError = LIBUSB_ERROR_NOT_FOUND;
      return nullptr;
    }
    // libftdi keeps libusb's reason for a failed open to itself, so a look
    // first finds it: the open that permissions refuse, and the interface
    // that another program holds. The look detaches nothing: the claim is
    // tried only where no kernel driver is bound, and given back at once.
    *usbError = Probe(dev);
    if (*usbError != 0) return nullptr;
    Context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open_dev(Context, dev) < 0) {
      *detail = ftdi_get_error_string(Context);
      Forget();
      return nullptr;
    }
    ftdi_list_free(&Devices);
    auto open = std::make_unique<LibftdiChip>(Context);
    Context = nullptr;  // the chip owns it now
    return open;
  }

 private:
  // libftdi says only that it failed, so its failing libusb call is made
  // again to learn libusb's reason. ftdi_new fails when libusb does not
  // start, or else for want of memory.
  static int StartFailure() {
    libusb_context* usb = nullptr;
    const int rc = libusb_init(&usb);
    if (rc < 0) return rc;
    libusb_exit(usb);
    return LIBUSB_ERROR_NO_MEM;
  }
  // ftdi_usb_find_all fails for want of memory (-3) or when libusb cannot
  // list the devices; a listing that works the second time leaves no reason
  // to give.
  int ListFailure(int found) const {
    if (found == -3) return LIBUSB_ERROR_NO_MEM;
    libusb_device** devices = nullptr;
    const ssize_t listed = libusb_get_device_list(Context->usb_ctx, &devices);
    if (listed < 0) return static_cast<int>(listed);
    libusb_free_device_list(devices, 1);
    return LIBUSB_ERROR_OTHER;
  }

  static int Probe(libusb_device* dev) {
    libusb_device_handle* probe = nullptr;
    int rc = libusb_open(dev, &probe);
    if (rc != 0) return rc;
    if (libusb_kernel_driver_active(probe, ChannelA) == 0) {
      rc = libusb_claim_interface(probe, ChannelA);
      if (rc == 0) libusb_release_interface(probe, ChannelA);
    }
    libusb_close(probe);
    return rc;
  }

  libusb_device* Listed(const void* token) const {
    for (ftdi_device_list* entry = Devices; entry != nullptr; entry = entry->next)
      if (entry->dev == token) return entry->dev;
    return nullptr;
  }

  void Forget() {
    if (Devices != nullptr) ftdi_list_free(&Devices);
    if (Context != nullptr) ftdi_free(Context);
    Devices = nullptr;
    Context = nullptr;
  }

  // The context that listed the chips; the chip opened from that list keeps it.
  ftdi_context* Context = nullptr;
  ftdi_device_list* Devices = nullptr;
};

}  // namespace

Backend& LibftdiBackendInstance() {
  static LibftdiSystem system;
  static std::unique_ptr<Backend> backend = MakeLibftdiBackend(system);
  return *backend;
}

}  // namespace ftd2xx
