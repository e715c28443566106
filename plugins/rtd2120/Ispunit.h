#pragma once
// The RTD2120 programming engine: the chip's in-system-programming protocol
// over the adapter the host lends, and the plug-in's two checksums.
//
// The engine judges every step by what the chip reports (status bytes, the
// chip's CRC), never by the adapter's own verdict on a transfer: a board may
// report success for a transaction nobody acknowledged.
#include <array>
#include <cstdint>

#include "Classes.h"
#include "Crc.h"
#include "Iicunit.h"
#include "Ispmsgunit.h"

// CRC-8, polynomial 0x07: the chip's own check of a flash range.
inline constexpr std::array<std::uint8_t, 256> Crc8Table = MakeCrcTable<std::uint8_t>(0x07);
// Crc16Table (Crc.h) gives the check bytes the "512" boot loader verifies.

class TIspUnit : public TIspMsgUnit {
 public:
  // Loads UseCount from the settings file.
  TIspUnit();
  // Saves UseCount to the settings file.
  ~TIspUnit();

  TIspUnit(const TIspUnit&) = delete;
  TIspUnit& operator=(const TIspUnit&) = delete;

  void SetAdapter(TIICBase* adapter);
  void SetInfoStrings(TStrings* list);

  // 1 selects bank 1, any other value bank 0. Always true.
  bool SelectBank(int bank);
  // True when the chip reports programming mode (status exactly 0x40).
  bool EnterIsp();
  // Erases the whole chip; true when the erase ended within the polls.
  bool EraseChip();
  // Selects the bank and writes length bytes page by page from page 0,
  // posting progress to MainForm; false at the first page that did not finish.
  bool WriteData(const std::uint8_t* data, int length, int bank);
  // CRC-8/SMBUS of the buffer.
  std::uint8_t CalcCrc8(const std::uint8_t* data, int length);
  // One page at (page & 0xFF, lowAddress); length bytes of data padded with
  // 0xFF. A page of nothing but 0xFF is not sent.
  bool WritePage(const std::uint8_t* data, int page, std::uint8_t lowAddress, int length);
  // Has the chip compute the CRC-8 of [start, end] in the bank and stores it
  // through crc; false when the chip stayed busy or the adapter reported one
  // of the check's own transfers as failed.
  bool ReadDeviceCrc(int bank, int start, int end, std::uint8_t* crc);
  // Leaves programming mode, which restarts the microcontroller. Always true.
  bool LeaveIsp();

  // Low 16 bits go into the image; persisted as [RTD2120IB_512] COUNT.
  std::int32_t UseCount;
  // Low byte goes into the parameter block; stays 0.
  std::int32_t OptionByte;
  // Upper bound the Setup window applies to UseCount; not persisted.
  std::int32_t MaxUseCount;
  // The host's message log; kept, not used. Borrowed.
  TStrings* InfoStrings;
  // The host's current adapter. Borrowed.
  TIICBase* Adapter;

 private:
  // SelectBank's write, with the adapter's verdict: the CRC check, the
  // burn's only proof, heeds it where SelectBank may not.
  bool WriteBankMode(int bank);
};

// Running CRC-16/CMS: start the value at 0xFFFF, chain calls over several
// ranges; no final XOR.
void Crc16Update(const std::uint8_t* data, int length, std::int32_t* crc);

// Where the use count lives in the settings file.
inline constexpr const char* UseCountSection = "RTD2120IB_512";
inline constexpr const char* UseCountKey = "COUNT";
inline constexpr int DefaultUseCount = 100;
