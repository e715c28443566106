#include "Cyusbiicunit.h"

#include <cstring>

#include "Clock.h"
#include "Cyusb.h"
#include "Sysutils.h"
#include "Winapi.h"

const TGUID CyUsbInterfaceGuid = {
    0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

TCyUsbIIC_Base::TCyUsbIIC_Base(TForm* mainForm)
    : TIICBase(),
      ArrivalPending(false),
      Device(nullptr),
      InEndPoint(nullptr),
      OutEndPoint(nullptr) {
  BoardKind = bkCyUsb;
  Available = DriverFileExists("CyUSB.sys");
  if (Available) {
    Device = new CCyUSBDevice(mainForm, CyUsbInterfaceGuid);
    FindAndOpenDevice();
  }
}

TCyUsbIIC_Base::~TCyUsbIIC_Base() { delete Device; }

bool TCyUsbIIC_Base::DriverFileExists(const std::string& Name) {
  char folder[512];
  std::memset(folder, 0, sizeof folder);
  GetWindowsDirectoryA(folder, sizeof folder);
  const std::string windows = folder;
  return FileExists(windows + "/system32/drivers/" + Name) ||
         FileExists(windows + "/system32/" + Name) || FileExists(windows + "/system/" + Name);
}

bool TCyUsbIIC_Base::CyDeviceIsOpen(CCyUSBDevice* Dev) { return Dev->IsOpen(); }

void* TCyUsbIIC_Base::CyDeviceHandle(CCyUSBDevice* Dev) { return Dev->DeviceHandle(); }

// Goes on past every Cypress device and stops at the first of another vendor,
// so the last of an unbroken run of Cypress devices is the one used.
void TCyUsbIIC_Base::FindAndOpenDevice() {
  Ready = false;
  // The endpoints of a device opened before belong to it and go with it.
  InEndPoint = nullptr;
  OutEndPoint = nullptr;
  const std::uint8_t n = Device->DeviceCount();
  if (n == 0) return;
  std::uint16_t vendor = 0;
  for (std::uint8_t i = 0; i < n; ++i) {
    Device->Open(i);
    if (!CyDeviceIsOpen(Device)) {
      // A device still settling after its arrival may refuse the first open.
      Device->Reset();
      Sleep(1000);
      Device->Open(i);
    }
    vendor = Device->VendorID();
    if (vendor != CypressVendorId) break;
  }
  if (CyDeviceIsOpen(Device) && vendor == CypressVendorId) {
    Ready = true;
    DeviceAttached();
  }
}

void TCyUsbIIC_Base::DeviceAttached() {
  FindEndPoints();
  SendDelay();
  if (OnAttach) OnAttach();
}

void TCyUsbIIC_Base::FindEndPoints() {
  InEndPoint = nullptr;
  OutEndPoint = nullptr;
  const int count = Device->EndPointCount();
  for (int i = 1; i < count; ++i) {
    CCyUSBEndPoint* ep = Device->EndPoints(i);
    if (ep->Address() == OutEndPointAddress) {
      OutEndPoint = ep;
      ep->SetTimeOut(TransferTimeOut);
    } else if (ep->Address() == InEndPointAddress) {
      InEndPoint = ep;
      ep->SetTimeOut(TransferTimeOut);
    }
  }
}

bool TCyUsbIIC_Base::Exchange(std::uint8_t* Packet, std::int32_t SendLength,
                              std::int32_t ReplyLength, bool Pause) {
  // A device without the board's endpoints is kept open but cannot carry a
  // transaction.
  if (OutEndPoint == nullptr || InEndPoint == nullptr) return false;
  const std::uint8_t command = Packet[0];
  std::int32_t moved = SendLength;
  if (!OutEndPoint->XferData(Packet, moved)) return false;
  if (Pause) {
    // A fixed pause that waits on nothing; the empty statement keeps the
    // loop from being optimised away.
    for (int i = 0; i < PauseIterations; ++i) __asm__ __volatile__("");
  }
  moved = ReplyLength;
  if (!InEndPoint->XferData(Packet, moved)) return false;
  // Bytes the board did not deliver are not part of its reply: they would be
  // what was left of the command in the buffer.
  if (moved < ReplyLength) return false;
  return Packet[0] == command && Packet[1] == 1;
}

bool TCyUsbIIC_Base::IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data) {
  if (!Ready || Length < 0 || Length > MaxWriteLength) return false;
  std::uint8_t packet[PacketSize] = {};
  packet[0] = CMD_IIC_WRITE;
  packet[1] = Address;
  packet[2] = static_cast<std::uint8_t>(Length & 0xFF);
  packet[3] = static_cast<std::uint8_t>((Length >> 8) & 0xFF);
  if (Length > 0) std::memcpy(packet + 4, Data, static_cast<std::size_t>(Length));
  return Exchange(packet, Length + 4, 2, true);
}

bool TCyUsbIIC_Base::IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) {
  if (!Ready || Length < 0 || Length > MaxReadLength) return false;
  std::uint8_t packet[PacketSize] = {};
  packet[0] = CMD_IIC_READ;
  packet[1] = Address;
  packet[2] = static_cast<std::uint8_t>(Length & 0xFF);
  packet[3] = static_cast<std::uint8_t>((Length >> 8) & 0xFF);
  if (!Exchange(packet, 4, Length + 2, true)) return false;
  if (Length > 0) std::memcpy(Data, packet + 2, static_cast<std::size_t>(Length));
  return true;
}

bool TCyUsbIIC_Base::SendDelay() {
  if (!Ready) return false;
  std::uint8_t packet[PacketSize] = {};
  packet[0] = CMD_SET_DELAY;
  packet[1] = static_cast<std::uint8_t>(Delay & 0xFF);
  packet[2] = static_cast<std::uint8_t>((Delay >> 8) & 0xFF);
  return Exchange(packet, 3, 2, false);
}

void TCyUsbIIC_Base::SetDelay(std::int32_t Value) {
  Delay = Value;
  SendDelay();
}

void TCyUsbIIC_Base::Closed() {
  Ready = false;
  InEndPoint = nullptr;
  OutEndPoint = nullptr;
}

void TCyUsbIIC_Base::HandleDeviceChange(TMessage& Message) {
  if (!Available) return;
  if (ArrivalPending) FindAndOpenDevice();
  ArrivalPending = Message.WParam == DBT_DEVICEARRIVAL;
  if (Message.WParam != DBT_DEVICEREMOVECOMPLETE || Message.LParam == 0) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(Message.LParam);
  if (header->dbch_devicetype != DBT_DEVTYP_HANDLE) return;
  const auto* handleHeader = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(Message.LParam);
  if (handleHeader->dbch_handle == nullptr || handleHeader->dbch_handle != CyDeviceHandle(Device))
    return;
  Device->Close();
  Closed();
  if (OnDetach) OnDetach();
}
