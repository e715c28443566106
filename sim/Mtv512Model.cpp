/*
 * Simulates the chip as an I2C target on two addresses. Start records the address and direction,
 * resets the transaction state and decides whether the address is acknowledged. WriteByte checks
 * each byte against its position in the transaction and keeps the accepted ones in Bytes. Stop
 * then acts on the whole transaction: it enters programming mode, programs the selected page or
 * runs a command. A refused byte sets Refusing, and every later write in that transaction is
 * refused too. A read on the command port takes a snapshot of status, count and CRC at Start, and
 * ReadByte hands it out.
 */
#include "Mtv512Model.h"

namespace sim {

namespace {
constexpr std::uint8_t EnterKey[3] = {0xAC, 0xCA, 0x53};
constexpr std::uint8_t CmdErase = 0x68;
constexpr std::uint8_t CmdSelectPage = 0xA0;
constexpr std::uint8_t CmdDataReady = 0xD0;
constexpr std::uint8_t CmdLeave = 0x48;
}  // namespace

Mtv512Model::Mtv512Model(MicrosSource micros) : Micros(std::move(micros)) { Memory.fill(0xFF); }

std::uint16_t Mtv512Model::Crc16Update(std::uint16_t crc, std::uint8_t byte) {
  // Each byte is fed in most significant bit first, from the top of the 16-bit register.
  crc ^= static_cast<std::uint16_t>(byte << 8);
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005)
                         : static_cast<std::uint16_t>(crc << 1);
  return crc;
}

// With no time source the clock stands at 0, so a BusyUntil of 0 has already passed.
std::int64_t Mtv512Model::NowMicros() const { return Micros ? Micros() : 0; }

bool Mtv512Model::Busy() const { return BusyForever || NowMicros() < BusyUntil; }

bool Mtv512Model::Claims(std::uint8_t address7) const {
  return address7 == DataAddress || address7 == CommandAddress;
}

bool Mtv512Model::Start(std::uint8_t address7, bool read) {
  Address = address7;
  Reading = read;
  Refusing = false;
  Bytes.clear();
  ReadIndex = 0;
  if (Faults.NoAnswer) return false;
  if (address7 == DataAddress) return !read;  // the data port is write-only
  // The command port exists only in programming mode.
  if (!Programming) return false;
  if (read) ReadBytes = ReadBack();
  return true;
}

bool Mtv512Model::WriteByte(std::uint8_t byte) {
  if (Refusing || Reading || Faults.NoAnswer) return false;
  const std::size_t pos = Bytes.size();
  bool ok = false;
  if (Address == DataAddress) {
    // The first byte decides what kind of transaction this is. A leading 0xAC makes it a key
    // attempt for its whole length; anything else is treated as page data.
    const bool keyed = pos == 0 ? byte == EnterKey[0] : Bytes[0] == EnterKey[0];
    if (keyed) {
      // A fourth key byte is refused, because pos would be 3.
      ok = pos < 3 && byte == EnterKey[pos];
    } else if (Programming && (pos == 0 ? byte == 0x00 : true)) {
      // Page data: at most one page; the flash takes none while it is busy.
      ok = pos <= PageSize && (pos == 0 || SelectedPage < 0 || !Busy());
    }
  } else {
    if (pos == 0) {
      ok = byte == CmdErase || byte == CmdSelectPage || byte == CmdDataReady || byte == CmdLeave;
    } else if (pos == 1) {
      // A0 takes any page number. A third byte of any command leaves ok false and is refused.
      ok = (Bytes[0] == CmdErase && byte == 0x00) || Bytes[0] == CmdSelectPage;
    }
  }
  if (!ok) {
    Refusing = true;
    return false;
  }
  Bytes.push_back(byte);
  return true;
}

std::uint8_t Mtv512Model::ReadByte(bool) {
  if (!Reading || Faults.NoAnswer) return 0xFF;
  // Only five bytes are snapshotted; any further read gets 0xFF.
  return ReadIndex < 5 ? ReadBytes[ReadIndex++] : 0xFF;
}

void Mtv512Model::Stop() {
  if (Reading || Faults.NoAnswer) return;
  if (Address == DataAddress) {
    if (Bytes.size() == 3 && Bytes[0] == EnterKey[0] && !Refusing) {
      Programming = true;
    } else if (Programming && !Bytes.empty() && Bytes[0] == 0x00) {
      // A data transaction uses up the page selection, whether or not it was
      // taken; with nothing selected it only resets the data port.
      if (SelectedPage >= 0 && !Refusing && Bytes.size() > 1) ProgramPage(Bytes);
      SelectedPage = -1;
    }
  } else if (!Refusing) {
    RunCommand();
  }
  Bytes.clear();
}

void Mtv512Model::RunCommand() {
  if (Bytes.size() == 2 && Bytes[0] == CmdErase) {
    Memory.fill(0xFF);
    RunningCrc = 0xFFFF;
    ProgrammedCount = 0;
    SelectedPage = -1;
    ++Erases;
    // Without a time source the erase finishes at once.
    BusyUntil = Micros ? NowMicros() + EraseMicros : 0;
    BusyForever = Faults.StuckBusy;
  } else if (Bytes.size() == 2 && Bytes[0] == CmdSelectPage) {
    SelectedPage = Bytes[1];
  } else if (Bytes.size() == 1 && Bytes[0] == CmdLeave) {
    Programming = false;
    SelectedPage = -1;
    ++Leaves;
  }
  // D0 alone: the data port is ready; nothing to model.
}

void Mtv512Model::ProgramPage(const std::vector<std::uint8_t>& data) {
  // Data byte i lands at base + i - 1. For example, page 3 puts data[1] at 768.
  const int base = SelectedPage * PageSize;
  for (std::size_t i = 1; i < data.size(); ++i) {
    std::uint8_t& cell = Memory[base + static_cast<int>(i) - 1];
    std::uint8_t stored = cell & data[i];
    // Bit 0 is flipped after the AND, so the CRC covers the corrupted value.
    if (SelectedPage == Faults.CorruptPage && i == 1) stored ^= 0x01;
    cell = stored;
    RunningCrc = Crc16Update(RunningCrc, stored);
    ++ProgrammedCount;
  }
  ++Pages;
}

std::array<std::uint8_t, 5> Mtv512Model::ReadBack() const {
  std::uint8_t status = (Programming ? StatusProgramming : 0) | (Busy() ? StatusBusy : 0);
  std::uint16_t crc = RunningCrc;
  if (Faults.WrongStatus) {
    status = 0xFF;
    crc = static_cast<std::uint16_t>(~crc);
  }
  return {status, static_cast<std::uint8_t>(ProgrammedCount >> 8),
          static_cast<std::uint8_t>(ProgrammedCount & 0xFF), static_cast<std::uint8_t>(crc >> 8),
          static_cast<std::uint8_t>(crc & 0xFF)};
}

}  // namespace sim
