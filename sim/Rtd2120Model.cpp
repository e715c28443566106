#include "Rtd2120Model.h"

#include <utility>

namespace sim {

Rtd2120Model::Rtd2120Model(MicrosSource micros) : Micros(std::move(micros)) {
  for (auto& bank : Banks) bank.assign(BankSize, 0xFF);
}

void Rtd2120Model::EraseAll() {
  for (auto& bank : Banks) bank.assign(BankSize, 0xFF);
}

std::uint8_t Rtd2120Model::Crc8(const std::uint8_t* data, std::size_t length) {
  // Bit by bit on purpose: the model must not share the master's table, or a
  // wrong table would agree with itself.
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07)
                         : static_cast<std::uint8_t>(crc << 1);
  }
  return crc;
}

bool Rtd2120Model::Busy(std::int64_t until, bool stuck) const {
  if (until < 0) return false;
  return stuck || NowMicros() < until;
}

bool Rtd2120Model::Claims(std::uint8_t address7) const {
  if (Faults.NoAnswer) return false;
  return address7 == RegisterAddress || address7 == AddressRegAddress;
}

bool Rtd2120Model::Start(std::uint8_t address7, bool read) {
  Current = TTarget::None;
  Reading = read;
  ByteIndex = 0;
  PageBuffer.clear();
  if (Faults.NoAnswer) return false;
  if (address7 == RegisterAddress) {
    Current = TTarget::Registers;
    return true;
  }
  // The address registers take writes only.
  if (address7 == AddressRegAddress && !read) {
    Current = TTarget::AddressRegs;
    return true;
  }
  return false;
}

bool Rtd2120Model::WriteByte(std::uint8_t byte) {
  if (Reading) return false;
  const int index = ByteIndex++;
  switch (Current) {
    case TTarget::Registers:
      if (index == 0) {
        // The register number; alone it only points the next read.
        FirstByte = byte;
        Pointer = byte;
        return true;
      }
      if (FirstByte == PageDataReg) {
        // The chip's page buffer holds one page; more is refused.
        if (static_cast<int>(PageBuffer.size()) >= PageSize) return false;
        PageBuffer.push_back(byte);
        return true;
      }
      if (index == 1) {
        WriteRegister(FirstByte, byte);
        return true;
      }
      return false;
    case TTarget::AddressRegs:
      if (index == 0) {
        FirstByte = byte;
        return byte == StartAddrReg || byte == EndAddrReg;
      }
      if (FirstByte != StartAddrReg && FirstByte != EndAddrReg) return false;
      if (index == 1) {
        Pending[0] = byte;
        return true;
      }
      if (index == 2) {
        SetAddressRegister(FirstByte, static_cast<std::uint16_t>((Pending[0] << 8) | byte));
        return true;
      }
      return false;
    case TTarget::None:
      return false;
  }
  return false;
}

std::uint8_t Rtd2120Model::ReadByte(bool) {
  if (Current != TTarget::Registers || !Reading) return 0xFF;
  // Every byte of a longer read repeats the same register, which is what a
  // status poll wants.
  return ReadRegister(Pointer);
}

void Rtd2120Model::Stop() {
  if (Current == TTarget::Registers && !Reading && ByteIndex > 0 && FirstByte == PageDataReg &&
      !PageBuffer.empty())
    ProgramPage();
  Current = TTarget::None;
  ByteIndex = 0;
  PageBuffer.clear();
}

std::uint8_t Rtd2120Model::ReadRegister(std::uint8_t reg) {
  switch (reg) {
    case IspCtrlReg: {
      if (!ProgrammingMode) return 0x00;
      std::uint8_t status = Faults.EntryStatus >= 0
                                ? static_cast<std::uint8_t>(Faults.EntryStatus)
                                : static_cast<std::uint8_t>(0x40 | (Selected == 1 ? 0x20 : 0));
      if (Busy(EraseUntil, Faults.StuckErase)) status |= EraseBusy;
      if (Busy(PageUntil, Faults.StuckPage)) status |= PageBusy;
      if (Busy(AddressUntil, Faults.StuckAddress)) status |= AddressBusy;
      return status;
    }
    case CrcCtrlReg:
      return Busy(CrcUntil, Faults.StuckCrc) ? CrcBusy : 0x00;
    case CrcResultReg:
      SettleCrc();
      return CrcResult;
    default:
      return Plain[reg];
  }
}

void Rtd2120Model::WriteRegister(std::uint8_t reg, std::uint8_t value) {
  if (reg == IspCtrlReg) {
    WriteModeRegister(value);
    return;
  }
  if (reg == EntryReg && !ProgrammingMode) {
    // The second half of the entry: only 0x00 right after an armed mode
    // write lets the chip into programming mode.
    if (EntryArmed && value == 0x00) {
      ProgrammingMode = true;
      Selected = ArmedBank;
    }
    EntryArmed = false;
    return;
  }
  if (!ProgrammingMode) return;  // a running chip ignores the programming registers
  if (reg == CrcCtrlReg) {
    if (value & 0x80) {
      SettleCrc();
      const std::vector<std::uint8_t>& bank = Banks[Selected];
      PendingCrc = EndAddress >= StartAddress
                       ? Crc8(bank.data() + StartAddress,
                              static_cast<std::size_t>(EndAddress - StartAddress) + 1)
                       : 0;
      CrcUntil = NowMicros() + Timing.CrcMicros;
    }
    return;
  }
  Plain[reg] = value;
}

void Rtd2120Model::WriteModeRegister(std::uint8_t value) {
  if (!ProgrammingMode) {
    // Only a mode value arms the entry; anything else disarms it.
    EntryArmed = value == 0x40 || value == 0x60;
    ArmedBank = (value & 0x20) ? 1 : 0;
    return;
  }
  if (value == 0x00) {
    ProgrammingMode = false;
    EntryArmed = false;
    return;
  }
  if (!(value & 0x40)) return;
  Selected = (value & 0x20) ? 1 : 0;
  if ((value & 0x80) && !Busy(EraseUntil, Faults.StuckErase)) {
    // The erase takes the whole chip, both banks.
    EraseAll();
    ++Erases;
    EraseUntil = NowMicros() + Timing.EraseMicros;
  }
}

void Rtd2120Model::SetAddressRegister(std::uint8_t reg, std::uint16_t value) {
  if (!ProgrammingMode) return;
  if (reg == StartAddrReg)
    StartAddress = value;
  else
    EndAddress = value;
  AddressUntil = NowMicros() + Timing.AddressMicros;
}

void Rtd2120Model::ProgramPage() {
  if (!ProgrammingMode) return;
  // The array is not writable while it erases or programs.
  if (Busy(EraseUntil, Faults.StuckErase) || Busy(PageUntil, Faults.StuckPage)) return;
  std::vector<std::uint8_t>& bank = Banks[Selected];
  const int base = StartAddress & 0xFF00;
  const int offset = StartAddress & 0x00FF;
  const bool corrupt = Faults.CorruptBank == Selected && Faults.CorruptPage == (StartAddress >> 8);
  for (std::size_t i = 0; i < PageBuffer.size(); ++i) {
    // The page buffer wraps within its page.
    const int address = base | ((offset + static_cast<int>(i)) & 0xFF);
    std::uint8_t byte = PageBuffer[i];
    if (corrupt && i == 0) byte ^= 0x01;
    bank[address] &= byte;  // programming only clears bits
  }
  ++PageWrites;
  PageUntil = NowMicros() + Timing.PageMicros;
}

void Rtd2120Model::SettleCrc() {
  if (CrcUntil >= 0 && !Busy(CrcUntil, Faults.StuckCrc)) CrcResult = PendingCrc;
}

}  // namespace sim
