// The CyUSB library stand-in on its own: which backend a device object
// takes, how it behaves without hardware, and the notices it posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Clock.h"
#include "CountingForm.h"
#include "Cyusb.h"
#include "Cyusbsim.h"
#include "QtApp.h"
#include "SimWorldEnv.h"

namespace {

const TGUID Guid = {0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

// Answers nothing; enough to be listed, opened and unplugged.
class TQuietDevice : public sim::UsbDevice {
 public:
  std::uint16_t VendorId() const override { return 0x04B4; }
  std::vector<std::uint8_t> Endpoints() const override { return {0x02, 0x86}; }
  bool BulkOut(std::uint8_t, const std::uint8_t*, int) override { return true; }
  int BulkIn(std::uint8_t, std::uint8_t*, int) override { return NothingToSend; }
};

void UnplugAll() {
  for (sim::UsbDevice* d : cyusb::SimDevices()) cyusb::SimUnplug(d);
}

// The real backend serves unless ZORFEL_SIM names a chip; without hardware
// it lists nothing, opens nothing and says so once at most.
TEST(CyUsbDriver, WithoutAChipNamedTheRealBackendServes) {
  TQuietDevice simulated;
  for (const char* sim : {"", "bogus"}) {
    SCOPED_TRACE(sim);
    TSimWorldEnv env(sim);
    cyusb::SimPlug(&simulated);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      CCyUSBDevice device(nullptr, Guid);
      const int n = device.DeviceCount();
      if (n == 0) {
        EXPECT_FALSE(device.Open(0));
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(device.DeviceHandle(), nullptr);
        EXPECT_EQ(device.VendorID(), 0);
        EXPECT_EQ(device.EndPointCount(), 0);
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
    UnplugAll();
  }
}

TEST(CyUsbDriver, SimulatedPortsWhenAChipIsNamed) {
  TSimWorldEnv env("mtv512");
  CCyUSBDevice device(nullptr, Guid);
  ASSERT_EQ(device.DeviceCount(), 1) << "the world's board";
  EXPECT_TRUE(device.IsOpen()) << "device 0 is opened at the start";
  EXPECT_EQ(device.VendorID(), 0x04B4);
  ASSERT_EQ(device.EndPointCount(), 3);
  EXPECT_EQ(device.EndPoints(0)->Address(), 0);
  EXPECT_EQ(device.EndPoints(1)->Address(), 0x02);
  EXPECT_EQ(device.EndPoints(2)->Address(), 0x86);
  EXPECT_EQ(device.EndPoints(3), nullptr);
  EXPECT_EQ(device.EndPoints(1)->TimeOut(), CCyUSBEndPoint::DefaultTimeOut);

  std::uint8_t packet[3] = {0x94, 0x2C, 0x01};
  std::int32_t length = 3;
  EXPECT_FALSE(device.EndPoints(0)->XferData(packet, length)) << "no control transfers";
  length = 3;
  EXPECT_TRUE(device.EndPoints(1)->XferData(packet, length));
  EXPECT_EQ(length, 3);
  length = 64;
  EXPECT_TRUE(device.EndPoints(2)->XferData(packet, length));
  EXPECT_EQ(length, 2);
  EXPECT_EQ(cyusb::SimWorldBoard()->Delay(), 300);

  // A new open gives a new handle; each open device has its own.
  void* first = device.DeviceHandle();
  ASSERT_TRUE(device.Open(0));
  EXPECT_NE(device.DeviceHandle(), first);
}

// A transfer on a device that has gone fails at once; one that gets no
// answer fails after the endpoint's time-out.
TEST(CyUsbDriver, FailedTransfers) {
  TSimWorldEnv env("rtd2120");
  ScopedFakeClock clock;
  UnplugAll();
  TQuietDevice quiet;
  cyusb::SimPlug(&quiet);
  CCyUSBDevice device(nullptr, Guid);
  ASSERT_TRUE(device.IsOpen());
  CCyUSBEndPoint* in = device.EndPoints(2);
  in->SetTimeOut(25);
  std::uint8_t buffer[8];
  std::int32_t length = 8;
  EXPECT_FALSE(in->XferData(buffer, length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(clock->SleptMs(), 25u);

  cyusb::SimUnplug(&quiet);
  length = 8;
  EXPECT_FALSE(in->XferData(buffer, length));
  EXPECT_EQ(clock->SleptMs(), 25u);
  EXPECT_TRUE(device.IsOpen()) << "the device object closes only when told";
}

// The notices a window gets, and headers that outlive their poster.
TEST(CyUsbDriver, NoticesToTheWindow) {
  TestApp();
  TSimWorldEnv env("rtd2120");
  UnplugAll();
  TCountingForm form;
  TQuietDevice board;
  TQuietDevice other;
  void* handle = nullptr;
  {
    CCyUSBDevice device(&form, Guid);
    cyusb::SimPlug(&board);
    cyusb::SimPlug(&other);
    ASSERT_TRUE(device.Open(0));
    handle = device.DeviceHandle();
    cyusb::SimUnplug(&other);
    cyusb::SimUnplug(&board);
  }
  cyusb::SimPlug(&board);  // nobody listens any more
  Application->ProcessMessages();

  std::vector<unsigned> events;
  for (const TMessage& m : form.Received) events.push_back(static_cast<unsigned>(m.WParam));
  EXPECT_EQ(events,
            (std::vector<unsigned>{DBT_DEVICEARRIVAL, DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL,
                                   DBT_DEVNODES_CHANGED, DBT_DEVICEREMOVECOMPLETE,
                                   DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEREMOVECOMPLETE}));
  ASSERT_EQ(form.Received.size(), 7u);
  for (const TMessage& m : form.Received) {
    EXPECT_EQ(m.Msg, WM_DEVICECHANGE);
    if (m.WParam == DBT_DEVNODES_CHANGED) {
      EXPECT_EQ(m.LParam, 0);
      continue;
    }
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(m.LParam);
    ASSERT_NE(header, nullptr);
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      EXPECT_EQ(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(header)->dbch_classguid,
                Guid);
    }
  }
  // The other board's removal names no handle; the open board's does, first.
  const auto* otherGone = reinterpret_cast<const DEV_BROADCAST_HDR*>(form.Received[4].LParam);
  EXPECT_EQ(otherGone->dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
  const auto* boardGone = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(form.Received[5].LParam);
  EXPECT_EQ(boardGone->dbch_devicetype, DBT_DEVTYP_HANDLE);
  EXPECT_EQ(boardGone->dbch_handle, handle);
  UnplugAll();
}

}  // namespace
