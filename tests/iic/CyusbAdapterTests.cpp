// The CyUSB adapter against devices on the CyUSB library's simulated ports:
// the exact command packets and reply checks, the limits, the device search
// with its vendor rule and open retry, and the device-change handling, both
// from hand-made messages and from the notices the library posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "Cyusb.h"
#include "CyusbFixtures.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "I2cBus.h"
#include "QtApp.h"
#include "SimWorldEnv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& b) { return sim::Hex(b); }

void UnplugAll() {
  for (sim::UsbDevice* d : cyusb::SimDevices()) cyusb::SimUnplug(d);
}

class CyUsbAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestApp(); }
  CyUsbAdapterTest() : Env("rtd2120") { UnplugAll(); }
  ~CyUsbAdapterTest() override {
    Form.Adapter = nullptr;
    UnplugAll();
  }

  // An adapter on the relay window, with its attach and detach counted.
  std::unique_ptr<TCyUsbIIC_Base> Make() {
    auto adapter = std::make_unique<TCyUsbIIC_Base>(&Form);
    adapter->OnAttach = [this] { ++Attaches; };
    adapter->OnDetach = [this] { ++Detaches; };
    Form.Adapter = adapter.get();
    return adapter;
  }

  static TMessage DeviceChange(unsigned event, const void* header = nullptr) {
    return TMessage{WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(header), 0};
  }

  THostFolder Host;
  TSimWorldEnv Env;
  ScopedFakeClock FakeClock;
  TRelayForm Form;
  int Attaches = 0;
  int Detaches = 0;
};

// ---------------------------------------------------------------------------
// Packets on the wire and the verdict on each reply.

struct TPacketCase {
  const char* Name;
  std::function<bool(TCyUsbIIC_Base&, std::uint8_t*)> Run;
  std::vector<Bytes> Replies;  // scripted; none: a healthy board's answer
  Bytes Sent;
  int Requested;
  bool Result;
  Bytes Data;  // the caller's buffer afterwards (4 bytes, 0xEE where untouched)
};

TEST_F(CyUsbAdapterTest, CommandPacketsAndReplyChecks) {
  const Bytes abc = {0x0A, 0x0B, 0x0C};
  auto write94 = [](TCyUsbIIC_Base& a, std::uint8_t*) {
    const std::uint8_t data[] = {0x01, 0x02, 0x03};
    return a.IICWrite(0x94, 3, data);
  };
  auto read95 = [](TCyUsbIIC_Base& a, std::uint8_t* buf) { return a.IICRead(0x95, 3, buf); };
  const Bytes untouched = {0xEE, 0xEE, 0xEE, 0xEE};
  const std::vector<TPacketCase> cases = {
      {"write, success",
       write94,
       {{0x93, 0x01}},
       {0x93, 0x94, 0x03, 0x00, 0x01, 0x02, 0x03},
       2,
       true,
       untouched},
      {"write, status 0",
       write94,
       {{0x93, 0x00}},
       {0x93, 0x94, 0x03, 0x00, 0x01, 0x02, 0x03},
       2,
       false,
       untouched},
      {"write, status 2",
       write94,
       {{0x93, 0x02}},
       {0x93, 0x94, 0x03, 0x00, 0x01, 0x02, 0x03},
       2,
       false,
       untouched},
      {"write, echo of another command",
       write94,
       {{0x92, 0x01}},
       {0x93, 0x94, 0x03, 0x00, 0x01, 0x02, 0x03},
       2,
       false,
       untouched},
      {"write, one-byte reply",
       write94,
       {{0x93}},
       {0x93, 0x94, 0x03, 0x00, 0x01, 0x02, 0x03},
       2,
       false,
       untouched},
      {"write of nothing",
       [](TCyUsbIIC_Base& a, std::uint8_t*) { return a.IICWrite(0x94, 0, nullptr); },
       {{0x93, 0x01}},
       {0x93, 0x94, 0x00, 0x00},
       2,
       true,
       untouched},
      {"read, success",
       read95,
       {{0x92, 0x01, 0x0A, 0x0B, 0x0C}},
       {0x92, 0x95, 0x03, 0x00},
       5,
       true,
       {0x0A, 0x0B, 0x0C, 0xEE}},
      {"read, status 0",
       read95,
       {{0x92, 0x00, 0x0A, 0x0B, 0x0C}},
       {0x92, 0x95, 0x03, 0x00},
       5,
       false,
       untouched},
      {"read, echo of another command",
       read95,
       {{0x93, 0x01, 0x0A, 0x0B, 0x0C}},
       {0x92, 0x95, 0x03, 0x00},
       5,
       false,
       untouched},
      {"read, reply short of the bytes asked for",
       read95,
       {{0x92, 0x01, 0x0A}},
       {0x92, 0x95, 0x03, 0x00},
       5,
       false,
       untouched},
      {"read keeps the address byte as given",
       [](TCyUsbIIC_Base& a, std::uint8_t* buf) { return a.IICRead(0x94, 1, buf); },
       {{0x92, 0x01, 0x77}},
       {0x92, 0x94, 0x01, 0x00},
       3,
       true,
       {0x77, 0xEE, 0xEE, 0xEE}},
      {"speed 300",
       [](TCyUsbIIC_Base& a, std::uint8_t*) {
         a.SetDelay(300);
         return a.Delay == 300;
       },
       {},
       {0x94, 0x2C, 0x01},
       2,
       true,
       untouched},
      {"speed beyond 16 bits is stored whole, sent as its low 16 bits",
       [](TCyUsbIIC_Base& a, std::uint8_t*) {
         a.SetDelay(0x12345);
         return a.Delay == 0x12345;
       },
       {},
       {0x94, 0x45, 0x23},
       2,
       true,
       untouched},
      {"negative speed",
       [](TCyUsbIIC_Base& a, std::uint8_t*) {
         a.SetDelay(-1);
         return a.Delay == -1;
       },
       {},
       {0x94, 0xFF, 0xFF},
       2,
       true,
       untouched},
  };

  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Available);
  ASSERT_TRUE(adapter->Ready);
  ASSERT_NE(adapter->OutEndPoint, nullptr);
  ASSERT_NE(adapter->InEndPoint, nullptr);
  EXPECT_EQ(adapter->OutEndPoint->Address(), 0x02);
  EXPECT_EQ(adapter->InEndPoint->Address(), 0x86);
  EXPECT_EQ(adapter->OutEndPoint->TimeOut(), 25u);
  EXPECT_EQ(adapter->InEndPoint->TimeOut(), 25u);
  for (const TPacketCase& c : cases) {
    SCOPED_TRACE(c.Name);
    board.Clear();
    board.Replies.assign(c.Replies.begin(), c.Replies.end());
    Bytes buffer(4, 0xEE);
    EXPECT_EQ(c.Run(*adapter, buffer.data()), c.Result);
    ASSERT_EQ(board.Out.size(), 1u);
    EXPECT_EQ(Hex(board.Out[0]), Hex(c.Sent));
    EXPECT_EQ(board.OutEndpoints, Bytes{0x02});
    EXPECT_EQ(board.InRequests, std::vector<int>{c.Requested});
    EXPECT_EQ(board.InEndpoints, Bytes{0x86});
    EXPECT_EQ(Hex(buffer), Hex(c.Data));
    // A failed reply neither drops the device nor starts a search.
    EXPECT_TRUE(adapter->Ready);
  }
  EXPECT_EQ(Attaches, 0);
}

// Requests beyond one 512-byte packet, and negative lengths, are refused
// before anything is sent; the caller's buffer is left alone.
TEST_F(CyUsbAdapterTest, RequestsBeyondOnePacketAreRefusedUnsent) {
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Ready);

  struct TLimitCase {
    const char* Name;
    bool Write;
    int Length;
    bool Sent;
  };
  const TLimitCase cases[] = {
      {"write of 508 bytes", true, 508, true},  {"write of 509 bytes", true, 509, false},
      {"write of -1 bytes", true, -1, false},   {"read of 510 bytes", false, 510, true},
      {"read of 511 bytes", false, 511, false}, {"read of -1 bytes", false, -1, false},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    board.Clear();
    Bytes buffer(600, 0xEE);
    const bool ok = c.Write ? adapter->IICWrite(0x94, c.Length, buffer.data())
                            : adapter->IICRead(0x95, c.Length, buffer.data());
    EXPECT_EQ(ok, c.Sent);
    EXPECT_EQ(board.Out.size(), c.Sent ? 1u : 0u);
    if (c.Sent && c.Write) {
      EXPECT_EQ(board.Out[0].size(), 512u);
    } else if (c.Sent) {
      EXPECT_EQ(board.InRequests, std::vector<int>{512});
    } else {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
    }
  }
}

// A board that never answers costs one 25 ms time-out per transaction; the
// device stays in use.
TEST_F(CyUsbAdapterTest, UnansweredCommandTimesOutAfter25Ms) {
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  board.Silent = true;
  FakeClock->ResetSlept();
  std::uint8_t data[1] = {0};
  EXPECT_FALSE(adapter->IICWrite(0x94, 1, data));
  EXPECT_EQ(FakeClock->SleptMs(), 25u);
  EXPECT_FALSE(adapter->IICRead(0x95, 1, data));
  EXPECT_EQ(FakeClock->SleptMs(), 50u);
  EXPECT_TRUE(adapter->Ready);
  board.Silent = false;
  EXPECT_TRUE(adapter->IICWrite(0x94, 1, data));
}

// A write or a read waits a fixed busy loop of 100,000 iterations between
// its command and its reply; the speed command does not. The loop takes at
// least 40,000 time-stamp ticks on any x86 machine (one iteration per core
// cycle at most, a core at most 2.5 times as fast as its counter), so the
// quickest of a few tries shows it above the cost of the transfers alone.
TEST_F(CyUsbAdapterTest, TransactionsPauseBetweenCommandAndReplyButTheSpeedCommandDoesNot) {
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Ready);
  auto quickest = [&](const std::function<void()>& run) {
    std::int64_t best = INT64_MAX;
    for (int i = 0; i < 20; ++i) {
      board.Clear();
      run();
      if (board.OutTicks.size() != 1 || board.InTicks.size() != 1) return std::int64_t{-1};
      best = std::min(best, board.InTicks[0] - board.OutTicks[0]);
    }
    return best;
  };
  std::uint8_t data[1] = {0x5A};
  const std::int64_t write = quickest([&] { adapter->IICWrite(0x94, 1, data); });
  const std::int64_t read = quickest([&] { adapter->IICRead(0x95, 1, data); });
  const std::int64_t speed = quickest([&] { adapter->SetDelay(300); });
  ASSERT_GE(speed, 0);
  EXPECT_GE(write - speed, 20000);
  EXPECT_GE(read - speed, 20000);
}

// ---------------------------------------------------------------------------
// The driver file and the device search.

TEST(CyUsbDriverFile, OfferedOnlyWithTheDriverFileInOneOfThreeFolders) {
  TestApp();
  TSimWorldEnv env("rtd2120");
  struct TCase {
    const char* Subfolder;
    bool Available;
  };
  const TCase cases[] = {{"system32/drivers", true},
                         {"system32", true},
                         {"system", true},
                         {"drivers", false},
                         {"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Subfolder);
    THostFolder host(c.Subfolder);
    TRelayForm form;
    TCyUsbIIC_Base adapter(&form);
    form.Adapter = &adapter;
    EXPECT_EQ(adapter.Available, c.Available);
    EXPECT_EQ(adapter.BoardKind, bkCyUsb);
    EXPECT_EQ(adapter.Delay, 3);
    EXPECT_EQ(adapter.Device != nullptr, c.Available);
    EXPECT_EQ(adapter.Ready, c.Available) << "the world's board is plugged in";
  }
}

TEST_F(CyUsbAdapterTest, WithoutTheDriverFileEverythingIsIgnored) {
  THostFolder bare("");
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  EXPECT_FALSE(adapter->Available);
  EXPECT_EQ(adapter->Device, nullptr);
  TMessage arrival = DeviceChange(DBT_DEVICEARRIVAL);
  TMessage next = DeviceChange(DBT_DEVNODES_CHANGED);
  adapter->HandleDeviceChange(arrival);
  adapter->HandleDeviceChange(next);
  EXPECT_FALSE(adapter->ArrivalPending);
  EXPECT_FALSE(adapter->Ready);
  std::uint8_t data[2] = {0x11, 0x22};
  EXPECT_FALSE(adapter->IICWrite(0x94, 2, data));
  EXPECT_FALSE(adapter->IICRead(0x95, 2, data));
  EXPECT_EQ(data[0], 0x11);
  EXPECT_TRUE(board.Out.empty());
}

TEST_F(CyUsbAdapterTest, SearchUsesTheLastOfAnUnbrokenRunOfCypressDevices) {
  struct TCase {
    const char* Name;
    std::vector<std::uint16_t> Vendors;
    bool Ready;
    int Used;  // index of the device that got the speed value, -1 none
  };
  const TCase cases[] = {
      {"none", {}, false, -1},
      {"one Cypress device", {0x04B4}, true, 0},
      {"two Cypress devices", {0x04B4, 0x04B4}, true, 1},
      {"Cypress, then another vendor", {0x04B4, 0x1234}, false, -1},
      {"another vendor, then Cypress", {0x1234, 0x04B4}, false, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<TScriptedDevice>> devices;
    for (std::uint16_t v : c.Vendors) {
      devices.push_back(std::make_unique<TScriptedDevice>(v));
      cyusb::SimPlug(devices.back().get());
    }
    auto adapter = Make();
    EXPECT_EQ(adapter->Ready, c.Ready);
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
      const auto& out = devices[static_cast<std::size_t>(i)]->Out;
      if (i == c.Used) {
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Hex(out[0]), "94 03 00");
      } else {
        EXPECT_TRUE(out.empty()) << "device " << i;
      }
    }
    EXPECT_EQ(Attaches, 0) << "no handler is set while the adapter is built";
    adapter.reset();
    UnplugAll();
  }
}

// The library opens device 0 once by itself when it starts, so the search's
// first open is the device's second.
TEST_F(CyUsbAdapterTest, DeviceThatRefusesToOpenIsRetriedOnceAfterASecond) {
  struct TCase {
    int FailOpens;
    bool Ready;
    std::uint64_t SleptMs;
  };
  const TCase cases[] = {{0, true, 0}, {1, true, 0}, {2, true, 1000}, {3, false, 1000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FailOpens);
    TScriptedDevice board;
    board.FailOpens = c.FailOpens;
    cyusb::SimPlug(&board);
    FakeClock->ResetSlept();
    auto adapter = Make();
    EXPECT_EQ(adapter->Ready, c.Ready);
    EXPECT_EQ(FakeClock->SleptMs(), c.SleptMs);
    adapter.reset();
    UnplugAll();
  }
}

// Without both of the board's endpoints the device is kept, but no
// transaction can be carried.
TEST_F(CyUsbAdapterTest, DeviceWithoutTheBoardsEndpointsFailsEveryTransfer) {
  TScriptedDevice board(0x04B4, {0x02, 0x81});
  cyusb::SimPlug(&board);
  auto adapter = Make();
  EXPECT_TRUE(adapter->Ready);
  EXPECT_EQ(adapter->InEndPoint, nullptr);
  std::uint8_t data[1] = {0};
  EXPECT_FALSE(adapter->IICWrite(0x94, 1, data));
  EXPECT_TRUE(board.Out.empty());
}

// ---------------------------------------------------------------------------
// Device changes.

TEST_F(CyUsbAdapterTest, ArrivalIsActedOnAtTheNextMessageOfAnyKind) {
  DEV_BROADCAST_HANDLE elsewhere{sizeof(DEV_BROADCAST_HANDLE), DBT_DEVTYP_HANDLE, 0,
                                 reinterpret_cast<void*>(0x4321)};
  struct TCase {
    const char* Name;
    unsigned Event;
    const void* Header;
    bool PendingAfter;
  };
  const TCase cases[] = {
      {"node change", DBT_DEVNODES_CHANGED, nullptr, false},
      {"another arrival", DBT_DEVICEARRIVAL, nullptr, true},
      {"a removal elsewhere", DBT_DEVICEREMOVECOMPLETE, &elsewhere, false},
      {"an unrelated event", 0x0018, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto adapter = Make();
    Attaches = 0;
    ASSERT_FALSE(adapter->Ready);
    // The notices the library posts for this stay queued: the messages
    // below are the only ones the adapter sees.
    TScriptedDevice board;
    cyusb::SimPlug(&board);
    TMessage arrival = DeviceChange(DBT_DEVICEARRIVAL);
    adapter->HandleDeviceChange(arrival);
    EXPECT_FALSE(adapter->Ready) << "nothing is opened at the arrival itself";
    EXPECT_TRUE(adapter->ArrivalPending);
    EXPECT_TRUE(board.Out.empty());

    TMessage next = DeviceChange(c.Event, c.Header);
    adapter->HandleDeviceChange(next);
    EXPECT_TRUE(adapter->Ready);
    EXPECT_EQ(adapter->ArrivalPending, c.PendingAfter);
    EXPECT_EQ(Attaches, 1);
    ASSERT_EQ(board.Out.size(), 1u);
    EXPECT_EQ(Hex(board.Out[0]), "94 03 00");
    adapter.reset();
    UnplugAll();
  }
}

TEST_F(CyUsbAdapterTest, OnlyTheRemovalOfTheOpenDevicesHandleClosesIt) {
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Ready);
  void* open = adapter->Device->DeviceHandle();
  ASSERT_NE(open, nullptr);

  DEV_BROADCAST_HANDLE other{sizeof(DEV_BROADCAST_HANDLE), DBT_DEVTYP_HANDLE, 0,
                             reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(open) + 1)};
  DEV_BROADCAST_DEVICEINTERFACE itf{sizeof(DEV_BROADCAST_DEVICEINTERFACE),
                                    DBT_DEVTYP_DEVICEINTERFACE, 0, CyUsbInterfaceGuid};
  // An interface header whose first field after the type happens to hold the
  // open handle's bits must still not count as a handle removal.
  DEV_BROADCAST_HANDLE typedOther{sizeof(DEV_BROADCAST_HANDLE), DBT_DEVTYP_DEVICEINTERFACE, 0,
                                  open};
  DEV_BROADCAST_HANDLE mine{sizeof(DEV_BROADCAST_HANDLE), DBT_DEVTYP_HANDLE, 0, open};
  for (const void* header : {static_cast<const void*>(&other), static_cast<const void*>(&itf),
                             static_cast<const void*>(&typedOther)}) {
    TMessage removal = DeviceChange(DBT_DEVICEREMOVECOMPLETE, header);
    adapter->HandleDeviceChange(removal);
    EXPECT_TRUE(adapter->Ready);
    EXPECT_EQ(Detaches, 0);
  }
  TMessage removal = DeviceChange(DBT_DEVICEREMOVECOMPLETE, &mine);
  adapter->HandleDeviceChange(removal);
  EXPECT_FALSE(adapter->Ready);
  EXPECT_FALSE(adapter->Device->IsOpen());
  EXPECT_EQ(Detaches, 1);
  std::uint8_t data[1] = {0};
  board.Clear();
  EXPECT_FALSE(adapter->IICWrite(0x94, 1, data));
  EXPECT_TRUE(board.Out.empty());
}

// The whole road: the library's notices reach the window as posted
// messages, the window hands them to the adapter, and the board is dropped
// when it goes and found again when it comes back.
TEST_F(CyUsbAdapterTest, UnplugAndPlugThroughTheWindowsMessages) {
  TScriptedDevice board;
  auto adapter = Make();
  adapter->SetDelay(20);  // not Ready: kept for the next attach
  EXPECT_EQ(adapter->Delay, 20);
  ASSERT_FALSE(adapter->Ready);

  cyusb::SimPlug(&board);
  EXPECT_FALSE(adapter->Ready) << "notices are posted, not sent";
  Application->ProcessMessages();
  EXPECT_EQ(Form.DeviceEvents(), (std::vector<unsigned>{DBT_DEVICEARRIVAL, DBT_DEVNODES_CHANGED}));
  EXPECT_TRUE(adapter->Ready);
  EXPECT_EQ(Attaches, 1);
  ASSERT_EQ(board.Out.size(), 1u);
  EXPECT_EQ(Hex(board.Out[0]), "94 14 00");

  Form.Received.clear();
  cyusb::SimUnplug(&board);
  Application->ProcessMessages();
  EXPECT_EQ(Form.DeviceEvents(),
            (std::vector<unsigned>{DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEREMOVECOMPLETE}));
  EXPECT_FALSE(adapter->Ready);
  EXPECT_EQ(Detaches, 1);

  board.Clear();
  cyusb::SimPlug(&board);
  Application->ProcessMessages();
  EXPECT_TRUE(adapter->Ready);
  EXPECT_EQ(Attaches, 2);
  std::uint8_t data[1] = {0x5A};
  EXPECT_TRUE(adapter->IICWrite(0x94, 1, data));
  ASSERT_EQ(board.Out.size(), 2u);
  EXPECT_EQ(Hex(board.Out[0]), "94 14 00");
  EXPECT_EQ(Hex(board.Out[1]), "93 94 01 00 5A");
}

// Another board of the interface arriving while one is open re-opens from
// index 0 and attaches again; its removal leaves the open board alone.
TEST_F(CyUsbAdapterTest, OtherBoardsComingAndGoing) {
  TScriptedDevice first;
  TScriptedDevice second;
  cyusb::SimPlug(&first);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Ready);
  first.Clear();

  cyusb::SimPlug(&second);
  Application->ProcessMessages();
  EXPECT_TRUE(adapter->Ready);
  EXPECT_EQ(Attaches, 1);
  EXPECT_TRUE(first.Out.empty());
  ASSERT_EQ(second.Out.size(), 1u) << "the last of the two Cypress devices is used";

  cyusb::SimUnplug(&first);
  Application->ProcessMessages();
  EXPECT_TRUE(adapter->Ready);
  EXPECT_EQ(Detaches, 0);
  std::uint8_t data[1] = {0};
  EXPECT_TRUE(adapter->IICRead(0x95, 1, data));
}

// Notices posted for an adapter that is gone by the time they are
// dispatched land on the next one and refer to nothing it has open.
TEST_F(CyUsbAdapterTest, LateNoticesOfAnEarlierAdapterAreHarmless) {
  TScriptedDevice board;
  cyusb::SimPlug(&board);
  auto adapter = Make();
  ASSERT_TRUE(adapter->Ready);
  cyusb::SimUnplug(&board);  // removal notices queued for the window
  adapter.reset();
  cyusb::SimPlug(&board);
  auto next = Make();
  ASSERT_TRUE(next->Ready);
  Application->ProcessMessages();
  EXPECT_TRUE(next->Ready);
  EXPECT_EQ(Detaches, 0);
}

}  // namespace
