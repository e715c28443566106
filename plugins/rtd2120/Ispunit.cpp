#include "Ispunit.h"

#include <cstring>
#include <exception>
#include <memory>

#include "Clock.h"
#include "Diagnostics.h"
#include "Forms.h"
#include "Inifiles.h"
#include "Messages.h"
#include "Wqsysfun.h"

namespace {

// Address bytes on the wire.
constexpr std::uint8_t RegWriteAddress = 0x94;  // register pointers, register writes, page data
constexpr std::uint8_t RegReadAddress = 0x95;   // one-byte register reads
constexpr std::uint8_t AddrRegAddress = 0x96;   // the two address registers

// Registers.
constexpr std::uint8_t IspCtrlReg = 0x90;
constexpr std::uint8_t EntryReg = 0x36;
constexpr std::uint8_t PageDataReg = 0x94;
constexpr std::uint8_t CrcCtrlReg = 0xA2;
constexpr std::uint8_t CrcResultReg = 0xA3;
constexpr std::uint8_t StartAddrReg = 0x92;
constexpr std::uint8_t EndAddrReg = 0xA0;

// IspCtrlReg values and status bits.
constexpr std::uint8_t ModeBank0 = 0x40;
constexpr std::uint8_t ModeBank1 = 0x60;
constexpr std::uint8_t ModeErase = 0xC0;
constexpr std::uint8_t ModeLeave = 0x00;
constexpr std::uint8_t EraseBusy = 0x80;
constexpr std::uint8_t PageBusy = 0x10;
constexpr std::uint8_t AddressBusy = 0x08;
// CrcCtrlReg.
constexpr std::uint8_t CrcStart = 0x80;
constexpr std::uint8_t CrcBusy = 0x80;

constexpr int PageSize = 256;

// Steps decide on what the chip reports back, not on the adapter's verdict,
// which they drop; only the device CRC check, the burn's proof, also heeds
// it (ReadDeviceCrc). Without an adapter the bus stays silent, as with a
// bare one.
bool BusWrite(TIICBase* adapter, std::uint8_t address, int length, const std::uint8_t* data) {
  return adapter != nullptr && adapter->IICWrite(address, length, data);
}

bool WriteRegister(TIICBase* adapter, std::uint8_t reg, std::uint8_t value) {
  const std::uint8_t bytes[2] = {reg, value};
  return BusWrite(adapter, RegWriteAddress, 2, bytes);
}

// `delivered`, when given, tells whether the adapter reported both the
// register pointer and the read as done.
std::uint8_t ReadRegister(TIICBase* adapter, std::uint8_t reg, bool* delivered = nullptr) {
  const bool pointed = BusWrite(adapter, RegWriteAddress, 1, &reg);
  // An unanswered bus reads all ones, and a failed read may leave the buffer
  // untouched: start from 0xFF so that a missing chip shows every busy bit
  // set and never the entry status 0x40. No wait can then end in success
  // without a chip that answers.
  std::uint8_t value = 0xFF;
  const bool read = adapter != nullptr && adapter->IICRead(RegReadAddress, 1, &value);
  if (delivered != nullptr) *delivered = pointed && read;
  return value;
}

bool WriteAddressRegister(TIICBase* adapter, std::uint8_t reg, int address) {
  const std::uint8_t bytes[3] = {reg, static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                 static_cast<std::uint8_t>(address & 0xFF)};
  return BusWrite(adapter, AddrRegAddress, 3, bytes);
}

void PostProgress(TForm* form, int percent) {
  if (form != nullptr) form->PostMessage(WM_ISP_PROGRESS, static_cast<WPARAM>(percent), 0);
}

void ProcessMessages() {
  if (Application != nullptr) Application->ProcessMessages();
}

}  // namespace

TIspUnit::TIspUnit()
    : UseCount(DefaultUseCount),
      OptionByte(0),
      MaxUseCount(0),
      InfoStrings(nullptr),
      Adapter(nullptr) {
  // Runs while the library is being attached: nothing may escape from here,
  // a settings file that cannot be read simply gives the default.
  try {
    std::unique_ptr<TIniFile> ini(OpenSettingsFile());
    UseCount = ini->ReadInteger(UseCountSection, UseCountKey, DefaultUseCount);
  } catch (const std::exception& e) {
    UseCount = DefaultUseCount;
    qCWarning(LogSettings, "use count not read, using %d: %s", DefaultUseCount, e.what());
  }
}

TIspUnit::~TIspUnit() {
  // Runs while the library is being detached, where an exception would end
  // the host: a refused write is reported and the count is lost.
  try {
    std::unique_ptr<TIniFile> ini(OpenSettingsFile());
    ini->WriteInteger(UseCountSection, UseCountKey, UseCount);
  } catch (const std::exception& e) {
    qCWarning(LogSettings, "use count %d not saved: %s", static_cast<int>(UseCount), e.what());
  }
}

void TIspUnit::SetAdapter(TIICBase* adapter) { Adapter = adapter; }

void TIspUnit::SetInfoStrings(TStrings* list) { InfoStrings = list; }

bool TIspUnit::SelectBank(int bank) {
  WriteBankMode(bank);
  return true;
}

bool TIspUnit::WriteBankMode(int bank) {
  return WriteRegister(Adapter, IspCtrlReg, bank == 1 ? ModeBank1 : ModeBank0);
}

bool TIspUnit::EnterIsp() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SelectBank(0);
    WriteRegister(Adapter, EntryReg, 0x00);
    Sleep(1);
    if (ReadRegister(Adapter, IspCtrlReg) == ModeBank0) return true;
    Sleep(1);
  }
  return false;
}

bool TIspUnit::EraseChip() {
  WriteRegister(Adapter, IspCtrlReg, ModeErase);
  Sleep(50);
  for (int poll = 0; poll < 10; ++poll) {
    if (!(ReadRegister(Adapter, IspCtrlReg) & EraseBusy)) return true;
    Sleep(10);
  }
  return false;
}

bool TIspUnit::LeaveIsp() {
  WriteRegister(Adapter, IspCtrlReg, ModeLeave);
  return true;
}

bool TIspUnit::WritePage(const std::uint8_t* data, int page, std::uint8_t lowAddress, int length) {
  // A page holds 256 bytes; anything outside 0..256 would read or write past
  // the buffers.
  if (length < 0) length = 0;
  if (length > PageSize) length = PageSize;

  bool blank = true;
  for (int i = 0; i < length && blank; ++i) blank = data[i] == 0xFF;
  // An erased page already reads 0xFF: nothing to send, nothing to wait for.
  if (blank) return true;

  const std::uint8_t start[3] = {StartAddrReg, static_cast<std::uint8_t>(page & 0xFF), lowAddress};
  BusWrite(Adapter, AddrRegAddress, 3, start);

  std::uint8_t frame[1 + PageSize];
  frame[0] = PageDataReg;
  std::memcpy(frame + 1, data, static_cast<std::size_t>(length));
  std::memset(frame + 1 + length, 0xFF, static_cast<std::size_t>(PageSize - length));
  BusWrite(Adapter, RegWriteAddress, 1 + PageSize, frame);

  Sleep(1);
  for (int poll = 0; poll < 10; ++poll) {
    if (!(ReadRegister(Adapter, IspCtrlReg) & PageBusy)) return true;
    Sleep(1);
  }
  return false;
}

bool TIspUnit::WriteData(const std::uint8_t* data, int length, int bank) {
  if (length < 0) length = 0;
  const int pages = length / PageSize;
  SelectBank(bank);
  for (int i = 0; i < pages; ++i) {
    if (!WritePage(data + PageSize * i, i, 0, PageSize)) return false;
    PostProgress(MainForm, i * 100 / pages);
    ProcessMessages();
  }
  // Fewer than one whole page still ends at 100 rather than dividing by zero.
  PostProgress(MainForm, pages > 0 ? pages * 100 / pages : 100);
  return WritePage(data + PageSize * pages, pages, 0, length % PageSize);
}

std::uint8_t TIspUnit::CalcCrc8(const std::uint8_t* data, int length) {
  std::uint8_t crc = 0;
  for (int i = 0; i < length; ++i) crc = Crc8Table[crc ^ data[i]];
  return crc;
}

bool TIspUnit::ReadDeviceCrc(int bank, int start, int end, std::uint8_t* crc) {
  // The CRC is the burn's only proof, and 0xFF, what a failed read leaves,
  // is a CRC like any other: a check whose set-up or result the adapter
  // reports as not done proves nothing, whatever byte it brought.
  bool heard = WriteBankMode(bank);
  heard = WriteAddressRegister(Adapter, StartAddrReg, start) && heard;
  heard = WriteAddressRegister(Adapter, EndAddrReg, end) && heard;
  Sleep(10);

  for (int n = 0; ReadRegister(Adapter, IspCtrlReg) & AddressBusy;) {
    if (++n > 20) return false;
    Sleep(10);
  }

  heard = WriteRegister(Adapter, CrcCtrlReg, CrcStart) && heard;
  Sleep(10);

  // Polled back to back: the chip's CRC engine is fast, the bus sets the pace.
  for (int n = 0; ReadRegister(Adapter, CrcCtrlReg) & CrcBusy;) {
    if (++n > 100) return false;
  }

  bool delivered = false;
  const std::uint8_t value = ReadRegister(Adapter, CrcResultReg, &delivered);
  if (crc != nullptr) *crc = value;
  return heard && delivered;
}

void Crc16Update(const std::uint8_t* data, int length, std::int32_t* crc) {
  if (length <= 0) return;  // the running value stays exactly as it was
  *crc =
      Crc16Cms(static_cast<std::uint16_t>(*crc & 0xFFFF), data, static_cast<std::size_t>(length));
}
