#pragma once
// The RTD2120 as its in-system-programming port shows itself on I2C: two
// 64 KB flash banks, the control and status register at 0x4A, the address
// registers at 0x4B, chip erase, page programming and a CRC-8 engine over an
// address range, each with a busy bit that clears after a set time.
//
// The flash behaves like flash: programming can only clear bits, so a burn
// that forgot to erase leaves the old contents showing through. Registers
// other than the mode register ignore writes while the chip is not in
// programming mode.
//
// Fault switches let a test make the chip misbehave the ways a real part or
// a bad cable does: no answer at all, a wrong status after entry, busy bits
// that never clear, a page stored with a flipped bit.
#include <array>
#include <cstdint>
#include <vector>

#include "I2cBus.h"

namespace sim {

class Rtd2120Model : public I2cTarget {
 public:
  static constexpr int BankSize = 0x10000;
  static constexpr int PageSize = 256;

  // 7-bit addresses: registers and page data, and the address registers.
  static constexpr std::uint8_t RegisterAddress = 0x4A;
  static constexpr std::uint8_t AddressRegAddress = 0x4B;

  // Register numbers as the master sends them.
  static constexpr std::uint8_t IspCtrlReg = 0x90;
  static constexpr std::uint8_t EntryReg = 0x36;
  static constexpr std::uint8_t PageDataReg = 0x94;
  static constexpr std::uint8_t CrcCtrlReg = 0xA2;
  static constexpr std::uint8_t CrcResultReg = 0xA3;
  static constexpr std::uint8_t StartAddrReg = 0x92;
  static constexpr std::uint8_t EndAddrReg = 0xA0;

  // Status bits of IspCtrlReg and CrcCtrlReg.
  static constexpr std::uint8_t EraseBusy = 0x80;
  static constexpr std::uint8_t PageBusy = 0x10;
  static constexpr std::uint8_t AddressBusy = 0x08;
  static constexpr std::uint8_t CrcBusy = 0x80;

  // How long each operation keeps its busy bit set, in microseconds of the
  // MicrosSource. Bus transfers take no time of their own here, so a master
  // that polls without pausing sees the time stand still.
  struct TTiming {
    std::int64_t EraseMicros = 60000;
    std::int64_t PageMicros = 1500;
    std::int64_t AddressMicros = 5000;
    std::int64_t CrcMicros = 5000;
  };

  // What a test can make go wrong.
  struct TFaults {
    bool NoAnswer = false;      // no address is acknowledged
    int EntryStatus = -1;       // 0..255: the mode part of every status read in
                                // programming mode reads this instead of 0x40/0x60
    bool StuckErase = false;    // the erase busy bit, once set, never clears
    bool StuckPage = false;     // the page busy bit, once set, never clears
    bool StuckAddress = false;  // the address set-up busy bit, once set, never clears
    bool StuckCrc = false;      // the CRC busy bit, once set, never clears
    int CorruptBank = -1;       // a page of this bank ...
    int CorruptPage = -1;       // ... with this number is stored with bit 0 of its
                                // first programmed byte inverted
  };

  explicit Rtd2120Model(MicrosSource micros);

  // I2cTarget
  bool Claims(std::uint8_t address7) const override;
  bool Start(std::uint8_t address7, bool read) override;
  bool WriteByte(std::uint8_t byte) override;
  std::uint8_t ReadByte(bool masterAck) override;
  void Stop() override;

  TTiming Timing;
  TFaults Faults;

  // Direct access for tests.
  std::vector<std::uint8_t>& Bank(int bank) { return Banks[bank & 1]; }
  const std::vector<std::uint8_t>& Bank(int bank) const { return Banks[bank & 1]; }
  bool InProgrammingMode() const { return ProgrammingMode; }
  int SelectedBank() const { return Selected; }
  int EraseCount() const { return Erases; }
  int PagesProgrammed() const { return PageWrites; }
  // Both banks back to 0xFF, as a fresh part; counters and mode untouched.
  void EraseAll();

  // The device's CRC: CRC-8 with polynomial 0x07, initial value 0, no
  // reflection, no final XOR.
  static std::uint8_t Crc8(const std::uint8_t* data, std::size_t length);

 private:
  std::int64_t NowMicros() const { return Micros(); }
  // Busy while `until` lies ahead, or for good when the fault says so; an
  // operation that never ran leaves its bit clear.
  bool Busy(std::int64_t until, bool stuck) const;
  std::uint8_t ReadRegister(std::uint8_t reg);
  void WriteRegister(std::uint8_t reg, std::uint8_t value);
  void WriteModeRegister(std::uint8_t value);
  void SetAddressRegister(std::uint8_t reg, std::uint16_t value);
  void ProgramPage();
  void SettleCrc();

  MicrosSource Micros;
  std::array<std::vector<std::uint8_t>, 2> Banks;

  // Mode.
  bool ProgrammingMode = false;
  bool EntryArmed = false;  // 0x40/0x60 written, waiting for 0x36 = 0x00
  int ArmedBank = 0;
  int Selected = 0;

  // Registers.
  std::array<std::uint8_t, 256> Plain{};  // registers without behaviour of their own
  std::uint16_t StartAddress = 0;
  std::uint16_t EndAddress = 0;
  std::uint8_t Pointer = 0;
  std::uint8_t CrcResult = 0;
  std::uint8_t PendingCrc = 0;

  // Busy deadlines; -1 while the operation has never run.
  std::int64_t EraseUntil = -1;
  std::int64_t PageUntil = -1;
  std::int64_t AddressUntil = -1;
  std::int64_t CrcUntil = -1;

  // The transaction in progress.
  enum class TTarget { None, Registers, AddressRegs };
  TTarget Current = TTarget::None;
  bool Reading = false;
  int ByteIndex = 0;
  std::uint8_t FirstByte = 0;
  std::uint8_t Pending[2] = {0, 0};
  std::vector<std::uint8_t> PageBuffer;

  int Erases = 0;
  int PageWrites = 0;
};

}  // namespace sim
