#pragma once
// The MTV512 programming protocol over the adapter the host lends: entry
// into programming mode, chip erase, page selection, page data, the CRC-16
// read-back, and the Write, Erase and Reset sequences built from them.
//
// The chip reports nothing but the CRC of what it stored, so the engine
// looks at two things only: whether the adapter could send the entry key,
// and whether the CRC read back, by a read the adapter completed, equals the
// one of the image it sent.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "Classes.h"
#include "Crc.h"
#include "Iicunit.h"
#include "Ispmsgunit.h"

// The 8-bit bus address bytes of the programming port.
constexpr std::uint8_t Mtv512DataWrite = 0x94;     // entry key and page data (0x4A)
constexpr std::uint8_t Mtv512CommandWrite = 0x96;  // one- and two-byte commands (0x4B)
constexpr std::uint8_t Mtv512CommandRead = 0x97;   // the CRC read-back (0x4B)
constexpr int Mtv512PageSize = 256;
constexpr int Mtv512ImageSize = 0x10000;

// Runs CRC-16/CMS (Crc.h) over `count` bytes; the running value belongs to the caller.
void Crc16Update(std::uint16_t* crc, const std::uint8_t* data, int count);

class TMtv512 : public TIspMsgUnit {
 public:
  TMtv512();
  // Frees nothing: the window, the list and the adapter are the host's.
  ~TMtv512();

  void SetAdapter(TIICBase* adapter) { Adapter = adapter; }
  void SetInfoStrings(TStrings* strings) { InfoStrings = strings; }
  TStrings* GetInfoStrings() const { return InfoStrings; }

  // The adapter's own result for the entry key; nothing else is judged by it.
  bool EnterIsp();
  void EraseChip();
  void SendCommandD0();
  void ResetDataPortAndSendD0();
  void SelectPage(int page);
  // Length 1 to 256: one page selection and one data transaction.
  void WritePage(int page, const std::uint8_t* data, int length);
  // Sends the image page by page, running the CRC and posting the progress
  // after each full page.
  void WriteImage(const std::uint8_t* image, int count, std::uint16_t* crc);
  void LeaveIsp();
  // Bytes 3 (high) and 4 (low) of the 5-byte read-back; 0 when the read
  // delivered nothing, -1 when the adapter reports the read as failed.
  int ReadDeviceCrc();

  // Borrowed from the host.
  TStrings* InfoStrings = nullptr;
  TIICBase* Adapter = nullptr;

 private:
  void Send(std::uint8_t address, std::initializer_list<std::uint8_t> bytes);
};

// The library's one engine, made when the library is loaded.
extern TMtv512* IspEngine;

// Appends a line to the host's message log, when one was handed over.
void AddInfo(const std::string& line);

// The sequences behind the exports Write, Erase and Reset.
bool Mtv512Write(const std::string& fileName);
bool Mtv512Erase();
bool Mtv512Reset();
