#pragma once
// The MTV512 as its in-system programming port shows it on the bus: 64 KB of
// flash, a programming mode entered with a three-byte key, a chip erase, page
// selection, page data through a data port, and a CRC-16 read-back of what
// was programmed since the last erase.
//
// Ports (7-bit addresses):
//   0x4A write  AC CA 53            enter programming mode (accepted any time)
//               00 d0 d1 ... dk     page data for the selected page (k <= 256);
//                                   with no page selected the 00 only resets
//                                   the data port and nothing is programmed
//   0x4B write  68 00               erase the whole flash (busy for EraseMicros)
//               A0 n                select page n (flash n x 256 .. n x 256 + 255)
//               D0                  data-port ready; accepted, no effect here
//               48                  leave programming mode
//   0x4B read   5 bytes             status, programmed-byte count (high, low),
//                                   CRC-16/CMS high, low
// Outside programming mode only the enter key is acknowledged. Programming
// only clears bits; an erase sets every byte to 0xFF again.
#include <array>
#include <cstdint>
#include <vector>

#include "I2cBus.h"

namespace sim {

class Mtv512Model : public I2cTarget {
 public:
  static constexpr std::uint8_t DataAddress = 0x4A;
  static constexpr std::uint8_t CommandAddress = 0x4B;
  static constexpr int FlashSize = 0x10000;
  static constexpr int PageSize = 256;
  // Read-back status bits.
  static constexpr std::uint8_t StatusProgramming = 0x01;
  static constexpr std::uint8_t StatusBusy = 0x02;

  // Without a time source busy times elapse at once.
  explicit Mtv512Model(MicrosSource micros = {});

  // I2cTarget
  bool Claims(std::uint8_t address7) const override;
  bool Start(std::uint8_t address7, bool read) override;
  bool WriteByte(std::uint8_t byte) override;
  std::uint8_t ReadByte(bool masterAck) override;
  void Stop() override;

  // Direct access to the flash, for tests.
  std::array<std::uint8_t, FlashSize>& Flash() { return Memory; }
  const std::array<std::uint8_t, FlashSize>& Flash() const { return Memory; }

  bool InProgrammingMode() const { return Programming; }
  bool Busy() const;
  // The CRC-16/CMS over the bytes as stored since the last erase.
  std::uint16_t Crc() const { return RunningCrc; }
  int ErasesDone() const { return Erases; }
  int PagesProgrammed() const { return Pages; }
  int LeavesDone() const { return Leaves; }

  // How long the chip erase keeps the flash busy; page data that arrives
  // meanwhile is refused and not stored.
  std::int64_t EraseMicros = 50000;

  // Fault switches.
  struct TFaults {
    bool NoAnswer = false;     // the chip answers nothing (absent, dead)
    bool WrongStatus = false;  // the read-back reports a CRC that is not the programmed one
    bool StuckBusy = false;    // an erase never completes: page data is refused for ever
    int CorruptPage = -1;      // this page is stored with one byte altered
  } Faults;

  // CRC-16/CMS: polynomial 0x8005, initial 0xFFFF, not reflected, no final
  // XOR. Computed bit by bit here so that it checks the engines' tables.
  static std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte);

 private:
  std::int64_t NowMicros() const;
  void ProgramPage(const std::vector<std::uint8_t>& data);
  void RunCommand();
  std::array<std::uint8_t, 5> ReadBack() const;

  MicrosSource Micros;
  std::array<std::uint8_t, FlashSize> Memory;
  bool Programming = false;
  int SelectedPage = -1;
  std::int64_t BusyUntil = 0;
  bool BusyForever = false;
  std::uint16_t RunningCrc = 0xFFFF;
  std::uint16_t ProgrammedCount = 0;
  int Erases = 0;
  int Pages = 0;
  int Leaves = 0;

  // The transaction in progress.
  std::uint8_t Address = 0;
  bool Reading = false;
  bool Refusing = false;  // a byte was refused: the rest of the transaction is ignored
  std::vector<std::uint8_t> Bytes;
  std::array<std::uint8_t, 5> ReadBytes{};
  int ReadIndex = 0;
};

}  // namespace sim
