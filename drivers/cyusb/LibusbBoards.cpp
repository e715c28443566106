/*
 * Decides which attached devices are boards and opens them, reaching USB only through UsbCalls.
 * Enumerate lists the devices, tests each with IsBoard (Cypress vendor, plus an interface found by
 * FindBoardInterface) and makes that result the kept set. Count and Open each enumerate afresh, so
 * an index means a position in the listing made in that same call. The hot-plug callbacks Arrived
 * and Left change Kept under Lock on the event thread and tell the listener after releasing it.
 * Each kept device holds a reference; a device that leaves moves to Gone and loses its reference
 * at the next listing or on destruction.
 */
#include "LibusbBoards.h"

#include <algorithm>

#include "Diagnostics.h"

namespace cyusb {
namespace {

constexpr std::uint8_t BoardOut = 0x02;
constexpr std::uint8_t BoardIn = 0x86;

// One line on standard error per kind of trouble and process: the adapter
// searches again on every device change, and the user needs to read the
// reason once, not at every search.
enum class Trouble { NoBoard, NoAccess, HeldByDriver, ClaimedElsewhere, CannotClaim, Count };
std::mutex ReportLock;
// One flag per kind of Trouble, indexed by its value; Trouble::Count sizes the array.
bool Reported[static_cast<int>(Trouble::Count)] = {};

void ReportOnce(Trouble kind, const char* what, int code) {
  std::lock_guard<std::mutex> guard(ReportLock);
  bool& done = Reported[static_cast<int>(kind)];
  if (done) return;
  done = true;
  // A code of 0 means there is no libusb error name to add.
  if (code != 0)
    qCWarning(LogCyUsb, "%s (%s).", what, libusb_error_name(code));
  else
    qCWarning(LogCyUsb, "%s.", what);
}

BoardInterface FindBoardInterface(const libusb_config_descriptor& config) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& itf = config.interface[i];
    // Only the first alternate setting is examined; an interface with no settings is skipped.
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    if (alt.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
    bool out = false, in = false;
    BoardInterface candidate;
    candidate.Number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      const std::uint8_t type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      // Every endpoint is recorded, not just the two it looks for. This lets Endpoints list them
      // in descriptor order and lets Transfer look up each endpoint's type.
      candidate.Endpoints.push_back(ep.bEndpointAddress);
      candidate.Types.push_back(type);
      if (type == LIBUSB_TRANSFER_TYPE_BULK && ep.bEndpointAddress == BoardOut) out = true;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && ep.bEndpointAddress == BoardIn) in = true;
    }
    // The first matching interface wins. When none matches, the default BoardInterface with Number
    // -1 is returned.
    if (out && in) return candidate;
  }
  return {};
}

class LibusbConnection : public Connection {
 public:
  LibusbConnection(UsbCalls& calls, libusb_device_handle* handle, libusb_device* device,
                   BoardInterface itf, std::uint16_t vendor)
      : Calls(calls), Handle(handle), Device(device), Interface(std::move(itf)), Vendor(vendor) {}
  ~LibusbConnection() override {
    // Gives back the claim taken in OpenBoard before closing the handle it was made on.
    Calls.Release(Handle, Interface.Number);
    Calls.Close(Handle);
  }
  // The pointer libusb hands to the hot-plug callback when the device leaves.
  const void* Key() const override { return Device; }
  std::uint16_t VendorId() const override { return Vendor; }
  std::vector<std::uint8_t> Endpoints() const override { return Interface.Endpoints; }

  bool Transfer(std::uint8_t endpoint, std::uint8_t* data, std::int32_t& length,
                std::uint32_t timeOut) override {
    std::uint8_t type = LIBUSB_TRANSFER_TYPE_BULK;
    // An endpoint missing from the interface is treated as bulk. If an address were listed twice,
    // the last entry's type would win.
    for (std::size_t i = 0; i < Interface.Endpoints.size(); ++i)
      if (Interface.Endpoints[i] == endpoint) type = Interface.Types[i];
    int moved = 0;
    const int rc = Calls.Transfer(Handle, endpoint, type == LIBUSB_TRANSFER_TYPE_INTERRUPT, data,
                                  length, &moved, timeOut);
    // Set even on failure, so a timed-out IN can report a partial count while returning false.
    length = moved;
    return rc == 0;
  }

  void Reset() override { Calls.Reset(Handle); }

 private:
  UsbCalls& Calls;
  libusb_device_handle* Handle;
  libusb_device* Device;
  BoardInterface Interface;
  std::uint16_t Vendor;
};

}  // namespace

LibusbBoards::LibusbBoards(UsbCalls& calls, Listener* listener) : Calls(calls), Owner(listener) {}

LibusbBoards::~LibusbBoards() {
  // Takes no lock; this relies on no callback running any more, which the libusb backend ensures
  // by stopping notices before resetting Boards.
  for (const Board& b : Kept) Calls.Unref(b.Device);
  for (libusb_device* dev : Gone) Calls.Unref(dev);
}

bool LibusbBoards::IsBoard(libusb_device* dev, Board& board) {
  libusb_device_descriptor desc{};
  // Any descriptor failure, or a vendor other than Cypress, means the device is not a board.
  if (Calls.DeviceDescriptor(dev, &desc) != 0 || desc.idVendor != CypressVendor) return false;
  libusb_config_descriptor* config = nullptr;
  if (Calls.ConfigDescriptor(dev, &config) != 0 || config == nullptr) return false;
  board = Board{dev, FindBoardInterface(*config), desc.idVendor};
  // Safe to free here because FindBoardInterface has already copied everything it needs out of the
  // descriptor.
  Calls.FreeConfig(config);
  // board is filled even when this returns false; callers use it only when the result is true.
  return board.Interface.Number >= 0;
}

std::vector<LibusbBoards::Board> LibusbBoards::Enumerate() {
  std::vector<libusb_device*> devices;
  // A listing failure is treated as no devices attached, so there is nothing to Unref later.
  if (Calls.Devices(devices) < 0) devices.clear();
  std::vector<Board> boards;
  for (libusb_device* dev : devices) {
    Board b{};
    if (IsBoard(dev, b)) boards.push_back(std::move(b));
  }
  // The kept boards become those listed now; the references the list came
  // with are dropped once the boards hold their own.
  std::vector<libusb_device*> drop;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // New references are taken before the old ones are dropped, so a device in both the old and
    // new sets never reaches zero in between. The drops happen after Lock is released.
    for (const Board& b : boards) Calls.Ref(b.Device);
    for (const Board& b : Kept) drop.push_back(b.Device);
    drop.insert(drop.end(), Gone.begin(), Gone.end());
    Gone.clear();
    Kept = boards;
  }
  for (libusb_device* dev : drop) Calls.Unref(dev);
  // Drops the references the listing came with; the kept boards now hold their own.
  for (libusb_device* dev : devices) Calls.Unref(dev);
  return boards;
}

int LibusbBoards::Count() {
  // Enumerates each time, so the count describes the devices attached now, not the last hot-plug
  // state.
  const int n = static_cast<int>(Enumerate().size());
  if (n == 0)
    ReportOnce(Trouble::NoBoard,
               "no CyUSB board is attached; it is looked for again when one is plugged in", 0);
  return n;
}

std::unique_ptr<Connection> LibusbBoards::Open(int index) {
  const std::vector<Board> boards = Enumerate();
  // Out of range, negative included, gives nullptr without a report.
  if (index < 0 || static_cast<std::size_t>(index) >= boards.size()) return nullptr;
  return OpenBoard(boards[static_cast<std::size_t>(index)]);
}

// The board is used only as it stands: a kernel driver that holds its
// interface keeps it (nothing is detached), and an interface that another
// program has claimed stays that program's.
std::unique_ptr<Connection> LibusbBoards::OpenBoard(const Board& board) {
  libusb_device_handle* handle = nullptr;
  int rc = Calls.Open(board.Device, &handle);
  // Only a permission failure is reported; other open failures return nullptr silently.
  if (rc != 0) {
    if (rc == LIBUSB_ERROR_ACCESS)
      ReportOnce(Trouble::NoAccess,
                 "no permission to open the CyUSB board; install the udev rule "
                 "packaging/udev/70-zorfel.rules and plug the board in again",
                 rc);
    return nullptr;
  }
  const int number = board.Interface.Number;
  // Only 1 means a driver is bound. 0, or an error from the query, goes on to the claim. The
  // handle is closed on every refusal, so none is left open.
  if (Calls.KernelDriverActive(handle, number) == 1) {
    ReportOnce(
        Trouble::HeldByDriver,
        "another kernel driver holds the CyUSB board's interface, so the board is left to it", 0);
    Calls.Close(handle);
    return nullptr;
  }
  rc = Calls.Claim(handle, number);
  if (rc != 0) {
    if (rc == LIBUSB_ERROR_BUSY)
      ReportOnce(Trouble::ClaimedElsewhere,
                 "the CyUSB board is in use by another program (a second copy of Zorfel?); close "
                 "it and plug the board in again",
                 rc);
    else
      ReportOnce(Trouble::CannotClaim, "cannot claim the CyUSB board's interface", rc);
    Calls.Close(handle);
    return nullptr;
  }
  // The connection takes over the handle and the claim. It takes no reference of its own on the
  // device; the pointer serves only as its Key.
  return std::make_unique<LibusbConnection>(Calls, handle, board.Device, board.Interface,
                                            board.Vendor);
}

void LibusbBoards::Arrived(libusb_device* dev) {
  Board b{};
  if (!IsBoard(dev, b)) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // A device already kept, for example one listed by Enumerate before its callback arrived, gets
    // no second reference. The listener is told all the same.
    const bool known =
        std::any_of(Kept.begin(), Kept.end(), [dev](const Board& k) { return k.Device == dev; });
    if (!known) {
      Calls.Ref(dev);
      Kept.push_back(std::move(b));
    }
  }
  // Called after Lock is released, as the Listener contract requires.
  if (Owner != nullptr) Owner->DeviceArrived();
}

// Every departure is passed on, since the open board must be recognised
// whatever it was; only a kept board's counts as one of ours.
void LibusbBoards::Left(libusb_device* dev) {
  bool wasBoard = false;
  {
    std::lock_guard<std::mutex> guard(Lock);
    const auto at =
        std::find_if(Kept.begin(), Kept.end(), [dev](const Board& k) { return k.Device == dev; });
    if (at != Kept.end()) {
      wasBoard = true;
      // The reference is not dropped in the callback. It waits in Gone until the next Enumerate or
      // the destructor.
      Gone.push_back(at->Device);
      Kept.erase(at);
    }
  }
  // Departures of devices that are not boards are passed on as well, with false.
  if (Owner != nullptr) Owner->DeviceLeft(dev, wasBoard);
}

void ResetReportsForTesting() {
  std::lock_guard<std::mutex> guard(ReportLock);
  // Clears every flag, so each kind of trouble may be reported once more.
  std::fill(std::begin(Reported), std::end(Reported), false);
}

}  // namespace cyusb
