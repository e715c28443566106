// The libftdi backend's decisions on made-up USB chips: which chips are
// devices and in what order, what reaches a chip when it is opened, enters
// MPSSE and is closed, and what a failed open says. A USB-serial chip beside
// the board is never touched, nor a chip whose serial port a program holds;
// the look-up of that program runs on a made-up sysfs and proc.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Ftd2xx.h"
#include "Ftdiiic.h"
#include "I2cBus.h"
#include "LibftdiBackend.h"
#include "ScratchFolder.h"

namespace {

using ftd2xx::PortUser;
using ftd2xx::UsbChip;
using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

constexpr std::uint16_t Ft232R = 0x0600, Ft230X = 0x1000, Ft2232D = 0x0500, Ft2232H = 0x0700,
                        Ft4232H = 0x0800, Ft232H = 0x0900, Ft232BM = 0x0400;

std::string HexByte(std::uint8_t b) { return sim::Hex(Bytes{b}); }

// One chip as the backend drives it; its log is its entry's.
class TFakeChip : public ftd2xx::OpenChip {
 public:
  TFakeChip(Log& log, std::mutex& lock, std::deque<std::uint8_t>& pending)
      : Entries(log), Lock(lock), Pending(pending) {}
  ~TFakeChip() override { Note("close"); }
  int Write(const std::uint8_t* data, int count) override {
    Note("write " + sim::Hex(Bytes(data, data + count)));
    return count;
  }
  int SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    Note("bitmode " + HexByte(mask) + " " + HexByte(mode));
    return 0;
  }
  int SetLatencyTimer(std::uint8_t ms) override {
    Note("latency " + std::to_string(ms));
    return 0;
  }
  int Purge() override {
    Note("purge");
    return 0;
  }
  // Hands over what the chip holds; with nothing to say it takes a moment,
  // as a real chip answers once a latency period.
  int Receive(std::uint8_t* into, std::size_t capacity) override {
    {
      std::lock_guard<std::mutex> guard(Lock);
      std::size_t n = 0;
      for (; n < capacity && !Pending.empty(); ++n) {
        into[n] = Pending.front();
        Pending.pop_front();
      }
      if (n > 0) return static_cast<int>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }

 private:
  void Note(std::string what) {
    std::lock_guard<std::mutex> guard(Lock);
    Entries.push_back(std::move(what));
  }
  Log& Entries;
  std::mutex& Lock;
  std::deque<std::uint8_t>& Pending;
};

// The FTDI chips of a desk, in the order the system lists them.
class TFakeDesk : public ftd2xx::ChipSystem {
 public:
  struct Entry {
    UsbChip Chip;
    int OpenError = 0;    // libusb's code for a refused open
    std::string Refusal;  // libftdi's words when it fails on its own
    Log Calls;
    std::deque<std::uint8_t> Pending;  // bytes the chip has received
    std::optional<PortUser> User;      // who holds its serial port open
  };

  Entry& Add(std::uint16_t release, std::uint8_t bus, std::vector<std::uint8_t> ports) {
    Entries.push_back(Entry{});
    Entry& e = Entries.back();
    e.Chip.Bus = bus;
    e.Chip.Ports = std::move(ports);
    e.Chip.Release = release;
    e.Chip.Product = release == Ft4232H ? 0x6011 : release == Ft232H ? 0x6014 : 0x6010;
    e.Chip.Device = &e;
    return e;
  }
  Log CallsOf(const Entry& e) {
    std::lock_guard<std::mutex> guard(Lock);
    return e.Calls;
  }

  int List(std::vector<UsbChip>& chips) override {
    chips.clear();
    if (ListError != 0) return ListError;
    for (const Entry& e : Entries) chips.push_back(e.Chip);
    return 0;
  }
  std::optional<PortUser> SerialPortUser(const UsbChip& chip) override {
    return static_cast<const Entry*>(chip.Device)->User;
  }
  std::unique_ptr<ftd2xx::OpenChip> Open(const UsbChip& chip, int* usbError,
                                         std::string* detail) override {
    auto* e = static_cast<Entry*>(const_cast<void*>(chip.Device));
    {
      std::lock_guard<std::mutex> guard(Lock);
      e->Calls.push_back("open");
    }
    *usbError = e->OpenError;
    *detail = e->Refusal;
    if (e->OpenError != 0 || !e->Refusal.empty()) return nullptr;
    return std::make_unique<TFakeChip>(e->Calls, Lock, e->Pending);
  }

  std::deque<Entry> Entries;  // stable addresses: each is its chip's token
  int ListError = 0;
  std::mutex Lock;
};

// Routes the driver library to a libftdi backend on a fake desk.
struct LibftdiFixture : ::testing::Test {
  LibftdiFixture() : Backend(ftd2xx::MakeLibftdiBackend(Desk)) {
    ftd2xx::SetBackendForTesting(Backend.get());
  }
  ~LibftdiFixture() override { ftd2xx::SetBackendForTesting(nullptr); }

  TFakeDesk Desk;
  std::unique_ptr<ftd2xx::Backend> Backend;
};

TEST(FtdiChips, OnlyMpsseChipsCountInBusThenPortOrder) {
  TFakeDesk desk;
  desk.Add(Ft2232H, 2, {1});
  desk.Add(Ft232R, 1, {1});
  desk.Add(Ft4232H, 1, {10});
  desk.Add(Ft232H, 1, {3, 2});
  desk.Add(Ft230X, 1, {2});
  desk.Add(Ft2232D, 1, {3, 1});
  desk.Add(Ft232BM, 1, {4});
  desk.Add(0x0200, 1, {5});  // FT232AM
  desk.Add(Ft232H, 1, {3});  // on the hub at 1-3 itself
  std::vector<UsbChip> all;
  ASSERT_EQ(desk.List(all), 0);
  std::vector<std::string> order;
  for (const UsbChip& c : ftd2xx::MpsseChips(all)) {
    std::string where = std::to_string(c.Bus) + "-";
    for (std::size_t i = 0; i < c.Ports.size(); ++i)
      where += (i ? "." : "") + std::to_string(c.Ports[i]);
    order.push_back(where);
  }
  // Port numbers compare as numbers: port 10 comes after port 3.
  EXPECT_EQ(order, (std::vector<std::string>{"1-3", "1-3.1", "1-3.2", "1-10", "2-1"}));
}

// What the board's chip sees of an adapter's whole life without a
// transaction.
const Log AdapterLife = {"open",
                         "latency 16",
                         "bitmode 00 00",
                         "bitmode 00 02",
                         "purge",
                         "write 8B 97 8D",
                         "write 80 03 13 82 0F 0F 86 0E 00 85",
                         "write 80 00 00 82 00 00",
                         "bitmode 00 00",
                         "close"};

// The adapter's own open and close on a desk where USB-serial cables are
// listed before the board: the board's chip gets everything, the cables
// nothing at all.
TEST_F(LibftdiFixture, TheAdapterUsesTheBoardAndNeverTouchesASerialCable) {
  TFakeDesk::Entry& cable = Desk.Add(Ft232R, 1, {1});
  TFakeDesk::Entry& other = Desk.Add(Ft230X, 1, {2});
  TFakeDesk::Entry& board = Desk.Add(Ft2232H, 1, {4});
  {
    ScopedFakeClock clock;
    TFtdiIIC_Base adapter;
    EXPECT_TRUE(adapter.Ready);
  }
  EXPECT_TRUE(Desk.CallsOf(cable).empty());
  EXPECT_TRUE(Desk.CallsOf(other).empty());
  EXPECT_EQ(Desk.CallsOf(board), AdapterLife);
}

// A chip whose serial port a program holds open is busy: the adapter's open
// fails with one line that names the port and the program, and the chip gets
// nothing, not even the open that would unbind its serial driver. Once the
// port is let go the chip is taken as before. A held port of a serial cable
// stands in nobody's way.
TEST_F(LibftdiFixture, AChipWhoseSerialPortIsHeldIsLeftAlone) {
  TFakeDesk::Entry& cable = Desk.Add(Ft232R, 1, {1});
  cable.User = PortUser{"/dev/ttyUSB0", 311, "minicom"};
  TFakeDesk::Entry& board = Desk.Add(Ft2232H, 1, {4, 2});
  board.User = PortUser{"/dev/ttyUSB1", 4242, "picocom"};
  {
    ScopedFakeClock clock;
    testing::internal::CaptureStderr();
    TFtdiIIC_Base adapter;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(adapter.Ready);
    EXPECT_NE(adapter.LastStatus, 0);
    const std::uint8_t byte = 0x5A;
    EXPECT_FALSE(adapter.IICWrite(0x94, 1, &byte));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const char* w : {"zorfel.ftdi: ", "bus 1, port 4.2", "/dev/ttyUSB1", "picocom", "4242"})
      EXPECT_NE(err.find(w), std::string::npos) << w << ": " << err;
  }
  EXPECT_TRUE(Desk.CallsOf(board).empty());

  board.User.reset();
  {
    ScopedFakeClock clock;
    TFtdiIIC_Base adapter;
    EXPECT_TRUE(adapter.Ready);
  }
  EXPECT_EQ(Desk.CallsOf(board), AdapterLife);
  EXPECT_TRUE(Desk.CallsOf(cable).empty());
}

// A made-up system root: the USB devices of sysfs with the ttys their
// serial driver made, and processes with their open files.
struct FakeSystemRoot {
  TScratchFolder Scratch{"zorfel-ftdi-root"};

  // A device named as the kernel names it (1-4.2) in its configuration, and
  // for each of its interfaces the tty bound to it ("" for none).
  void Device(const std::string& name, int configuration, std::vector<std::string> ttys) {
    Scratch.Put("sys/bus/usb/devices/" + name + "/bConfigurationValue",
                std::to_string(configuration) + "\n");
    for (std::size_t i = 0; i < ttys.size(); ++i) {
      const std::filesystem::path interface =
          Scratch.Path / "sys/bus/usb/devices" /
          (name + ":" + std::to_string(configuration) + "." + std::to_string(i));
      std::filesystem::create_directories(interface / "driver");
      if (!ttys[i].empty()) std::filesystem::create_directories(interface / ttys[i] / "tty");
    }
  }
  // A process and where its open files lead.
  void Process(int pid, const std::string& program, std::map<int, std::string> files) {
    const std::string dir = "proc/" + std::to_string(pid);
    Scratch.Put(dir + "/comm", program + "\n");
    std::filesystem::create_directories(Scratch.Path / dir / "fd");
    for (const auto& [fd, target] : files)
      std::filesystem::create_symlink(target, Scratch.Path / dir / "fd" / std::to_string(fd));
  }
};

UsbChip ChipAt(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  UsbChip chip;
  chip.Bus = bus;
  chip.Ports = std::move(ports);
  return chip;
}

// The real look-up finds the program on channel A's tty and nothing where
// nobody holds it, where the channel has no tty or the chip is not in sysfs.
TEST(FtdiSerialPortUser, FindsTheProgramThatHoldsChannelAsTty) {
  FakeSystemRoot root;
  root.Device("1-2", 1, {"ttyUSB0"});
  root.Device("1-3.4", 2, {"ttyUSB1", "ttyUSB2"});  // on a hub, its second configuration
  root.Device("2-1", 1, {""});                      // a libusb program has the channel
  root.Process(1, "systemd", {{0, "/dev/null"}, {3, "socket:[1234]"}});
  root.Process(100, "bash", {{0, "/dev/pts/0"}, {1, "/dev/pts/0"}, {255, "/dev/pts/0"}});
  root.Process(4242, "picocom", {{0, "/dev/pts/1"}, {3, "/dev/ttyUSB0"}});
  root.Process(500, "minicom", {{3, "/dev/ttyUSB2"}, {4, "/dev/ttyUSB10"}});
  std::filesystem::create_directories(root.Scratch.Path / "proc/77");  // its files out of sight
  std::filesystem::create_directory_symlink("4242", root.Scratch.Path / "proc/self");

  const std::optional<PortUser> held =
      ftd2xx::FindSerialPortUser(root.Scratch.Path, ChipAt(1, {2}));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->Port, "/dev/ttyUSB0");
  EXPECT_EQ(held->Pid, 4242);
  EXPECT_EQ(held->Program, "picocom");

  // Channel B's terminal (and a port whose name begins alike) is not channel
  // A's.
  EXPECT_FALSE(ftd2xx::FindSerialPortUser(root.Scratch.Path, ChipAt(1, {3, 4})));
  EXPECT_FALSE(ftd2xx::FindSerialPortUser(root.Scratch.Path, ChipAt(2, {1})));
  EXPECT_FALSE(ftd2xx::FindSerialPortUser(root.Scratch.Path, ChipAt(2, {5})));

  // Once channel A's tty is held, the chip on the hub counts as busy too.
  root.Process(600, "screen", {{5, "/dev/ttyUSB1"}});
  const std::optional<PortUser> hub =
      ftd2xx::FindSerialPortUser(root.Scratch.Path, ChipAt(1, {3, 4}));
  ASSERT_TRUE(hub.has_value());
  EXPECT_EQ(hub->Port, "/dev/ttyUSB1");
  EXPECT_EQ(hub->Pid, 600);
}

// What each MPSSE chip gets on entering MPSSE and on close: the H chips the
// clock set-up the 2232C/D does not know, every chip a purge, and the pins
// it has released before the bit mode is reset.
TEST_F(LibftdiFixture, EngineSetUpAndReleaseFitTheChip) {
  struct Case {
    std::uint16_t Release;
    Log Expected;
  };
  const Case cases[] = {
      {Ft2232D,
       {"open", "bitmode 00 02", "purge", "write 80 00 00 82 00 00", "bitmode 00 00", "close"}},
      {Ft2232H,
       {"open", "bitmode 00 02", "purge", "write 8B 97 8D", "write 80 00 00 82 00 00",
        "bitmode 00 00", "close"}},
      {Ft232H,
       {"open", "bitmode 00 02", "purge", "write 8B 97 8D", "write 80 00 00 82 00 00",
        "bitmode 00 00", "close"}},
      // The 4232H's channels have no high byte.
      {Ft4232H,
       {"open", "bitmode 00 02", "purge", "write 8B 97 8D", "write 80 00 00", "bitmode 00 00",
        "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Release);
    Desk.Entries.clear();
    TFakeDesk::Entry& chip = Desk.Add(c.Release, 1, {1});
    chip.Pending = {0xFA, 0xAA};  // left by an earlier owner
    ftd2xx::Handle h = nullptr;
    ASSERT_EQ(ftd2xx::Open(0, &h), ftd2xx::StatusOk);
    std::uint32_t waiting = 0;
    // The receive thread takes them in its own time, which a busy machine
    // stretches; the deadline only keeps a lost byte from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting < 2 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
      if (waiting < 2) std::this_thread::yield();
    }
    ASSERT_EQ(waiting, 2u);
    EXPECT_EQ(ftd2xx::SetBitMode(h, 0, ftd2xx::BitModeMpsse), ftd2xx::StatusOk);
    ASSERT_EQ(ftd2xx::GetQueueStatus(h, &waiting), ftd2xx::StatusOk);
    EXPECT_EQ(waiting, 0u) << "the purge drops what waited";
    EXPECT_EQ(ftd2xx::Close(h), ftd2xx::StatusOk);
    EXPECT_EQ(Desk.CallsOf(chip), c.Expected);
  }

  // A chip never put into MPSSE gets no MPSSE bytes on close either.
  Desk.Entries.clear();
  TFakeDesk::Entry& idle = Desk.Add(Ft2232H, 1, {1});
  ftd2xx::Handle h = nullptr;
  ASSERT_EQ(ftd2xx::Open(0, &h), ftd2xx::StatusOk);
  EXPECT_EQ(ftd2xx::Close(h), ftd2xx::StatusOk);
  EXPECT_EQ(Desk.CallsOf(idle), (Log{"open", "bitmode 00 00", "close"}));
}

// Each refusal is one line that says what stands in the way.
TEST_F(LibftdiFixture, AFailedOpenSaysWhyInOneLine) {
  struct Case {
    const char* Name;
    int ListError;
    std::uint16_t Release;
    int OpenError;
    const char* Refusal;
    ftd2xx::Status Expected;
    std::vector<std::string> Words;
  };
  const Case cases[] = {
      {"permission",
       0,
       Ft2232H,
       LIBUSB_ERROR_ACCESS,
       "",
       ftd2xx::StatusDeviceNotOpened,
       {"no permission", "packaging/udev/70-zorfel.rules", "LIBUSB_ERROR_ACCESS",
        "bus 3, port 2.1"}},
      {"held by another program",
       0,
       Ft232H,
       LIBUSB_ERROR_BUSY,
       "",
       ftd2xx::StatusDeviceNotOpened,
       {"LIBUSB_ERROR_BUSY", "bus 3, port 2.1"}},
      {"gone",
       0,
       Ft2232D,
       LIBUSB_ERROR_NO_DEVICE,
       "",
       ftd2xx::StatusDeviceNotOpened,
       {"LIBUSB_ERROR_NO_DEVICE"}},
      {"libftdi's own failure",
       0,
       Ft4232H,
       0,
       "ftdi_usb_reset failed",
       ftd2xx::StatusDeviceNotOpened,
       {"ftdi_usb_reset failed"}},
      {"no USB",
       LIBUSB_ERROR_NO_MEM,
       Ft2232H,
       0,
       "",
       ftd2xx::StatusDeviceNotFound,
       {"cannot list", "LIBUSB_ERROR_NO_MEM"}},
      {"only a serial cable",
       0,
       Ft232R,
       0,
       "",
       ftd2xx::StatusDeviceNotFound,
       {"no FTDI device 0 with an MPSSE engine", "USB-serial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Desk.Entries.clear();
    Desk.ListError = c.ListError;
    TFakeDesk::Entry& chip = Desk.Add(c.Release, 3, {2, 1});
    chip.OpenError = c.OpenError;
    chip.Refusal = c.Refusal;
    ftd2xx::Handle h = reinterpret_cast<ftd2xx::Handle>(0x1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ftd2xx::Open(0, &h), c.Expected);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("zorfel.ftdi: ", 0), 0u) << err;
    for (const std::string& w : c.Words)
      EXPECT_NE(err.find(w), std::string::npos) << w << ": " << err;
    if (c.Release == Ft232R) {
      EXPECT_TRUE(Desk.CallsOf(chip).empty());
    }
  }
}

}  // namespace
