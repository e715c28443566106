// The libusb backend's decisions on made-up devices: which devices are
// boards, which may be claimed and what a refusal says, and what the
// hot-plug callbacks do (a departing device is matched by its pointer, with
// no libusb call on it). Every reference the backend takes is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "LibusbBoards.h"

namespace {

using cyusb::LibusbBoards;

// One interface of a made-up configuration: class and (address, type) pairs.
struct TItf {
  std::uint8_t Class;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> Endpoints;
};
constexpr std::uint8_t Bulk = LIBUSB_TRANSFER_TYPE_BULK;
constexpr std::uint8_t Interrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
constexpr std::uint8_t Vendor = LIBUSB_CLASS_VENDOR_SPEC;
const TItf BoardItf{Vendor, {{0x02, Bulk}, {0x86, Bulk}}};

struct TFakeDevice {
  std::string Name;
  std::uint16_t VendorId = cyusb::CypressVendor;
  std::vector<TItf> Interfaces;
  int OpenResult = 0;
  bool KernelDriver = false;
  int ClaimResult = 0;
  int Refs = 0;
  int Opens = 0;
  // Descriptor storage for the configuration the fake hands out.
  std::deque<std::vector<libusb_endpoint_descriptor>> EndpointStore;
  std::vector<libusb_interface_descriptor> Alts;
  std::vector<libusb_interface> ItfStore;
  libusb_config_descriptor Config{};

  void Build() {
    EndpointStore.clear();
    Alts.assign(Interfaces.size(), libusb_interface_descriptor{});
    ItfStore.assign(Interfaces.size(), libusb_interface{});
    for (std::size_t i = 0; i < Interfaces.size(); ++i) {
      auto& eps = EndpointStore.emplace_back();
      for (auto [address, type] : Interfaces[i].Endpoints) {
        libusb_endpoint_descriptor ep{};
        ep.bEndpointAddress = address;
        ep.bmAttributes = type;
        eps.push_back(ep);
      }
      Alts[i].bInterfaceNumber = static_cast<std::uint8_t>(i);
      Alts[i].bInterfaceClass = Interfaces[i].Class;
      Alts[i].bNumEndpoints = static_cast<std::uint8_t>(eps.size());
      Alts[i].endpoint = eps.data();
      ItfStore[i].altsetting = &Alts[i];
      ItfStore[i].num_altsetting = 1;
    }
    Config.bNumInterfaces = static_cast<std::uint8_t>(ItfStore.size());
    Config.interface = ItfStore.data();
  }
};

libusb_device* AsDevice(TFakeDevice& d) { return reinterpret_cast<libusb_device*>(&d); }
TFakeDevice& Of(libusb_device* d) { return *reinterpret_cast<TFakeDevice*>(d); }
// A handle is its device's address plus one, so it never passes for a device.
libusb_device_handle* AsHandle(TFakeDevice& d) {
  return reinterpret_cast<libusb_device_handle*>(reinterpret_cast<char*>(&d) + 1);
}
TFakeDevice& Of(libusb_device_handle* h) {
  return *reinterpret_cast<TFakeDevice*>(reinterpret_cast<char*>(h) - 1);
}

// The attached devices, in the system's order, and every call made on them.
class TFakeUsb : public cyusb::UsbCalls {
 public:
  TFakeDevice& Plug(std::string name, std::vector<TItf> interfaces,
                    std::uint16_t vendor = cyusb::CypressVendor) {
    TFakeDevice& d = Store.emplace_back();
    d.Name = std::move(name);
    d.VendorId = vendor;
    d.Interfaces = std::move(interfaces);
    d.Build();
    Attached.push_back(&d);
    return d;
  }
  void Unplug(TFakeDevice& d) { std::erase(Attached, &d); }

  int Devices(std::vector<libusb_device*>& devices) override {
    Log.push_back("list");
    devices.clear();
    for (TFakeDevice* d : Attached) {
      ++d->Refs;
      devices.push_back(AsDevice(*d));
    }
    return 0;
  }
  void Ref(libusb_device* dev) override { ++Of(dev).Refs; }
  void Unref(libusb_device* dev) override { --Of(dev).Refs; }
  int DeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) override {
    Log.push_back("descriptor " + Of(dev).Name);
    *desc = libusb_device_descriptor{};
    desc->idVendor = Of(dev).VendorId;
    return 0;
  }
  int ConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) override {
    Log.push_back("config " + Of(dev).Name);
    *config = &Of(dev).Config;
    return 0;
  }
  void FreeConfig(libusb_config_descriptor*) override {}
  int Open(libusb_device* dev, libusb_device_handle** handle) override {
    TFakeDevice& d = Of(dev);
    Log.push_back("open " + d.Name);
    if (d.OpenResult != 0) return d.OpenResult;
    ++d.Opens;
    *handle = AsHandle(d);
    return 0;
  }
  void Close(libusb_device_handle* handle) override {
    Log.push_back("close " + Of(handle).Name);
    --Of(handle).Opens;
  }
  int KernelDriverActive(libusb_device_handle* handle, int) override {
    return Of(handle).KernelDriver ? 1 : 0;
  }
  int Claim(libusb_device_handle* handle, int number) override {
    Log.push_back("claim " + Of(handle).Name + " " + std::to_string(number));
    return Of(handle).ClaimResult;
  }
  void Release(libusb_device_handle* handle, int number) override {
    Log.push_back("release " + Of(handle).Name + " " + std::to_string(number));
  }
  int Transfer(libusb_device_handle*, std::uint8_t, bool, std::uint8_t*, int, int* moved,
               unsigned) override {
    *moved = 0;
    return LIBUSB_ERROR_TIMEOUT;
  }
  void Reset(libusb_device_handle*) override {}

  std::deque<TFakeDevice> Store;
  std::vector<TFakeDevice*> Attached;
  std::vector<std::string> Log;
};

class TNotices : public cyusb::Listener {
 public:
  void DeviceArrived() override { Seen.push_back("arrived"); }
  void DeviceLeft(const void* key, bool offersInterface) override {
    Seen.push_back(std::string("left ") + static_cast<const TFakeDevice*>(key)->Name +
                   (offersInterface ? " board" : " other"));
  }
  std::vector<std::string> Seen;
};

struct LibusbFixture : ::testing::Test {
  LibusbFixture() { cyusb::ResetReportsForTesting(); }
  // Every reference the backend took is given back, none twice.
  ~LibusbFixture() override {
    Boards.reset();
    for (const TFakeDevice& d : Usb.Store) {
      EXPECT_EQ(d.Refs, 0) << d.Name;
      EXPECT_EQ(d.Opens, 0) << d.Name;
    }
  }
  // Open(i) and what it claimed, or "-" when it gave nothing.
  std::string Claimed(int index) {
    Usb.Log.clear();
    auto conn = Boards->Open(index);
    if (!conn) return "-";
    const std::string name = static_cast<const TFakeDevice*>(conn->Key())->Name;
    auto claim = std::find_if(Usb.Log.begin(), Usb.Log.end(),
                              [](const std::string& s) { return s.rfind("claim", 0) == 0; });
    return claim == Usb.Log.end() ? name + " unclaimed" : claim->substr(6);
  }

  TFakeUsb Usb;
  TNotices Notices;
  std::optional<LibusbBoards> Boards{std::in_place, Usb, &Notices};
};

TEST_F(LibusbFixture, ABoardIsACypressDeviceWithTheBoardsInterface) {
  Usb.Plug("hid", {{LIBUSB_CLASS_HID, {{0x81, Interrupt}}}});
  Usb.Plug("board", {BoardItf});
  Usb.Plug("other vendor", {BoardItf}, 0x0547);
  Usb.Plug("interrupt in", {{Vendor, {{0x02, Bulk}, {0x86, Interrupt}}}});
  Usb.Plug("wrong endpoints", {{Vendor, {{0x01, Bulk}, {0x81, Bulk}}}});
  Usb.Plug("composite", {{LIBUSB_CLASS_HID, {{0x81, Interrupt}}}, BoardItf});
  EXPECT_EQ(Boards->Count(), 2);
  EXPECT_EQ(Claimed(0), "board 0");
  EXPECT_EQ(Claimed(1), "composite 1") << "the board's interface, not the first";
  EXPECT_EQ(Claimed(2), "-");
}

// Only a board's interface that nobody holds is claimed; each refusal is one
// line however often the adapter tries, and nothing is ever detached (the
// calls have no way to).
TEST_F(LibusbFixture, AClaimTakesOnlyWhatNobodyHolds) {
  struct Case {
    const char* Name;
    int OpenResult;
    bool KernelDriver;
    int ClaimResult;
    const char* Claimed;
    const char* Line;  // "" for none
  };
  const Case cases[] = {
      {"free", 0, false, 0, "b 0", ""},
      {"kernel driver", 0, true, 0, "-", "another kernel driver holds"},
      {"second copy", 0, false, LIBUSB_ERROR_BUSY, "-", "in use by another program"},
      {"no permission", LIBUSB_ERROR_ACCESS, false, 0, "-", "packaging/udev/70-zorfel.rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    cyusb::ResetReportsForTesting();
    TFakeDevice& b = Usb.Plug("b", {BoardItf});
    b.OpenResult = c.OpenResult;
    b.KernelDriver = c.KernelDriver;
    b.ClaimResult = c.ClaimResult;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Claimed(0), c.Claimed);
    if (c.KernelDriver) {
      EXPECT_EQ(std::count_if(Usb.Log.begin(), Usb.Log.end(),
                              [](const std::string& s) { return s.rfind("claim", 0) == 0; }),
                0);
    }
    EXPECT_EQ(Claimed(0), c.Claimed);  // the adapter's retry
    const std::string err = testing::internal::GetCapturedStderr();
    if (*c.Line == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(c.Line), std::string::npos) << err;
    }
    Usb.Unplug(b);  // the next listing forgets it
  }
}

// A closed connection gives the interface back before the device.
TEST_F(LibusbFixture, ClosingReleasesTheInterface) {
  Usb.Plug("b", {BoardItf});
  auto conn = Boards->Open(0);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->VendorId(), cyusb::CypressVendor);
  EXPECT_EQ(conn->Endpoints(), (std::vector<std::uint8_t>{0x02, 0x86}));
  Usb.Log.clear();
  conn.reset();
  EXPECT_EQ(Usb.Log, (std::vector<std::string>{"release b 0", "close b"}));
}

// Boards are recognised on arrival and at listing; a departure is matched by
// the pointer alone, with no libusb call on the departed device.
TEST_F(LibusbFixture, HotPlugDecidesOnArrivalAndMatchesPointersOnDeparture) {
  TFakeDevice& listed = Usb.Plug("listed", {BoardItf});
  ASSERT_EQ(Boards->Count(), 1);
  auto conn = Boards->Open(0);
  ASSERT_TRUE(conn);

  TFakeDevice& arrived = Usb.Plug("arrived", {BoardItf});
  TFakeDevice& mouse = Usb.Plug("mouse", {{LIBUSB_CLASS_HID, {{0x81, Interrupt}}}}, 0x046D);
  Boards->Arrived(AsDevice(arrived));
  Boards->Arrived(AsDevice(arrived));  // libusb may announce a device twice
  Boards->Arrived(AsDevice(mouse));

  Usb.Log.clear();
  for (TFakeDevice* d : {&mouse, &arrived, &listed}) {
    Usb.Unplug(*d);
    Boards->Left(AsDevice(*d));
  }
  EXPECT_EQ(Usb.Log, std::vector<std::string>{})
      << "a callback for a departed device calls nothing";
  EXPECT_EQ(Notices.Seen, (std::vector<std::string>{"arrived", "arrived", "left mouse other",
                                                    "left arrived board", "left listed board"}));
  EXPECT_EQ(conn->Key(), AsDevice(listed)) << "the open board is known by the same pointer";
  conn.reset();
  EXPECT_EQ(Boards->Count(), 0);
}

}  // namespace
