#pragma once
// Fixtures of the CyUSB adapter tests: a host folder with or without the
// driver file, a USB device whose replies a test scripts, and a main window
// that hands WM_DEVICECHANGE to the adapter as the host's main window does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Cyusbiicunit.h"
#include "Forms.h"
#include "ProgramFolder.h"
#include "Sysutils.h"
#include "UsbDevice.h"
#include "Winapi.h"

// A folder standing in for the host's: the program file is "Zorfel" in it,
// so the Windows folder is its "windows" subfolder.
class THostFolder : public TProgramFolder {
 public:
  // driverSubfolder: where below the Windows folder the driver file lies
  // ("" for nowhere).
  explicit THostFolder(const std::string& driverSubfolder = "system32/drivers")
      : TProgramFolder("zorfel-cyusb") {
    if (!driverSubfolder.empty()) Put("windows/" + driverSubfolder + "/CyUSB.sys", "driver");
  }
};

// A USB device that records what the host sends and answers from a script;
// without a scripted reply it answers as a healthy board: the command byte,
// status 1 and, for a read, the requested number of 0x5A bytes.
class TScriptedDevice : public sim::UsbDevice {
 public:
  explicit TScriptedDevice(std::uint16_t vendor = 0x04B4,
                           std::vector<std::uint8_t> endpoints = {0x02, 0x86})
      : Vendor(vendor), Addresses(std::move(endpoints)) {}

  std::uint16_t VendorId() const override { return Vendor; }
  std::vector<std::uint8_t> Endpoints() const override { return Addresses; }

  bool BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length) override {
    OutTicks.push_back(ReadTimeStampCounter());
    Out.emplace_back(data, data + length);
    OutEndpoints.push_back(endpoint);
    Pending = true;
    return true;
  }

  int BulkIn(std::uint8_t endpoint, std::uint8_t* data, int length) override {
    InTicks.push_back(ReadTimeStampCounter());
    InRequests.push_back(length);
    InEndpoints.push_back(endpoint);
    if (Silent || !Pending) return NothingToSend;
    Pending = false;
    std::vector<std::uint8_t> reply;
    if (!Replies.empty()) {
      reply = Replies.front();
      Replies.pop_front();
    } else {
      reply = {Out.back()[0], 1};
      if (Out.back()[0] == 0x92) reply.resize(static_cast<std::size_t>(length), 0x5A);
    }
    if (static_cast<int>(reply.size()) > length) return Stalled;
    std::copy(reply.begin(), reply.end(), data);
    return static_cast<int>(reply.size());
  }

  void Clear() {
    Out.clear();
    OutEndpoints.clear();
    InRequests.clear();
    InEndpoints.clear();
    OutTicks.clear();
    InTicks.clear();
  }

  std::uint16_t Vendor;
  std::vector<std::uint8_t> Addresses;
  std::deque<std::vector<std::uint8_t>> Replies;
  bool Silent = false;
  bool Pending = false;
  std::vector<std::vector<std::uint8_t>> Out;
  std::vector<std::uint8_t> OutEndpoints;
  std::vector<int> InRequests;
  std::vector<std::uint8_t> InEndpoints;
  // The time-stamp counter when each transfer reached the device.
  std::vector<std::int64_t> OutTicks;
  std::vector<std::int64_t> InTicks;
};

// The host's main window as far as device changes go: every message is
// kept, and WM_DEVICECHANGE goes on to the adapter, when there is one.
class TRelayForm : public TForm {
 public:
  void Dispatch(TMessage& m) override {
    Received.push_back(m);
    if (m.Msg == WM_DEVICECHANGE && Adapter != nullptr) Adapter->HandleDeviceChange(m);
  }
  std::vector<unsigned> DeviceEvents() const {
    std::vector<unsigned> events;
    for (const TMessage& m : Received)
      if (m.Msg == WM_DEVICECHANGE) events.push_back(static_cast<unsigned>(m.WParam));
    return events;
  }
  TCyUsbIIC_Base* Adapter = nullptr;
  std::vector<TMessage> Received;
};
