#include "Mtv512unit.h"

#include <vector>

#include "Brnunit.h"
#include "Clock.h"
#include "Forms.h"
#include "Hextobin.h"
#include "Messages.h"
#include "Sysutils.h"

void Crc16Update(std::uint16_t* crc, const std::uint8_t* data, int count) {
  *crc = Crc16Cms(*crc, data, count > 0 ? static_cast<std::size_t>(count) : 0);
}

TMtv512* IspEngine = nullptr;

void AddInfo(const std::string& line) {
  if (IspEngine != nullptr && IspEngine->InfoStrings != nullptr) IspEngine->InfoStrings->Add(line);
}

TMtv512::TMtv512() = default;
TMtv512::~TMtv512() = default;

void TMtv512::Send(std::uint8_t address, std::initializer_list<std::uint8_t> bytes) {
  if (Adapter != nullptr)
    Adapter->IICWrite(address, static_cast<std::int32_t>(bytes.size()), bytes.begin());
}

bool TMtv512::EnterIsp() {
  static const std::uint8_t key[3] = {0xAC, 0xCA, 0x53};
  // Without an adapter there is no board, as with the bare one.
  return Adapter != nullptr && Adapter->IICWrite(Mtv512DataWrite, 3, key);
}

void TMtv512::EraseChip() { Send(Mtv512CommandWrite, {0x68, 0x00}); }

void TMtv512::SendCommandD0() { Send(Mtv512CommandWrite, {0xD0}); }

void TMtv512::ResetDataPortAndSendD0() {
  Send(Mtv512DataWrite, {0x00, 0x00});
  Sleep(10);
  SendCommandD0();
}

void TMtv512::SelectPage(int page) {
  Send(Mtv512CommandWrite, {0xA0, static_cast<std::uint8_t>(page & 0xFF)});
}

void TMtv512::WritePage(int page, const std::uint8_t* data, int length) {
  SelectPage(page);
  // The data port takes its bytes behind a leading 0x00.
  std::uint8_t frame[1 + Mtv512PageSize];
  frame[0] = 0x00;
  if (length > Mtv512PageSize) length = Mtv512PageSize;
  for (int i = 0; i < length; ++i) frame[1 + i] = data[i];
  if (Adapter != nullptr) Adapter->IICWrite(Mtv512DataWrite, length + 1, frame);
}

void TMtv512::WriteImage(const std::uint8_t* image, int count, std::uint16_t* crc) {
  int page = 0;
  for (int j = 0; j < count; ++j) {
    Crc16Update(crc, image + j, 1);
    if ((j + 1) % Mtv512PageSize == 0) {
      WritePage(page, image + page * Mtv512PageSize, Mtv512PageSize);
      ++page;
      // Whole bytes sent x 100 / count, so 100 only for an image of whole pages.
      if (MainForm != nullptr)
        MainForm->PostMessage(WM_ISP_PROGRESS, static_cast<WPARAM>(page * 25600 / count), 0);
      Application->ProcessMessages();
    }
  }
  const int rest = count % Mtv512PageSize;
  if (rest != 0) WritePage(page, image + page * Mtv512PageSize, rest);
}

void TMtv512::LeaveIsp() { Send(Mtv512CommandWrite, {0x48}); }

int TMtv512::ReadDeviceCrc() {
  // Cleared first: a read that delivers nothing gives 0.
  std::uint8_t buffer[16] = {};
  // A read the adapter itself calls failed carries no chip's CRC: the
  // cleared buffer (0x0000) or an undriven bus (0xFFFF) would pass for the
  // CRC of an image that happens to have it, such as firmware ending in its
  // own CRC. No 16-bit value matches -1.
  if (Adapter == nullptr || !Adapter->IICRead(Mtv512CommandRead, 5, buffer)) return -1;
  return buffer[3] * 256 + buffer[4];
}

bool Mtv512Write(const std::string& fileName) {
  TMtv512& engine = *IspEngine;
  AddInfo("Begin fire...");
  if (!engine.EnterIsp()) {
    AddInfo("Enter isp error!");
    return false;
  }
  Sleep(10);
  AddInfo("Erase...");
  engine.EraseChip();
  Sleep(10);
  engine.ResetDataPortAndSendD0();
  Sleep(200);

  std::uint16_t crc = 0xFFFF;
  std::vector<std::uint8_t> image(Mtv512ImageSize);
  std::vector<std::uint8_t> bank1(Mtv512ImageSize);
  int length = Mtv512ImageSize;
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext == ".hex" || ext == ".bin") {
    // A file that could not be read, or a HEX file cut short by a bad
    // record, would burn an empty or partial image and still match its own
    // CRC: refuse it before any page goes out.
    bool whole = false;
    int topByte = -1;
    LoadImageFile(fileName, image.data(), &length, &whole, &topByte);
    if (!whole) {
      AddInfo(ext == ".hex" ? "HEX file format error!" : "BIN file read error!");
      return false;
    }
    if (length <= 0) {
      AddInfo("Image file is empty!");
      return false;
    }
    // The loader keeps 65,535 bytes, so the chip's last byte is never sent
    // nor counted in the CRC: the erased chip's 0xFF stays there. Where the
    // file wants something else, the burn could only pass a wrong chip.
    if (topByte >= 0 && topByte != 0xFF) {
      AddInfo("Image byte at 0xFFFF is not 0xFF: it cannot be burned!");
      return false;
    }
  } else if (!LoadBrnFile(fileName, image.data(), bank1.data())) {
    AddInfo("BRN file format error!");
    return false;
  }

  // Only bank 0 goes to the chip; a BRN container's bank 1 is not for it.
  AddInfo("Write...");
  engine.WriteImage(image.data(), length, &crc);

  bool result = true;
  if (engine.ReadDeviceCrc() != crc) {
    AddInfo("Crc error!");
    result = false;
  }
  Sleep(10);
  engine.LeaveIsp();
  return result;
}

bool Mtv512Erase() {
  TMtv512& engine = *IspEngine;
  AddInfo("Erase...");
  if (!engine.EnterIsp()) return false;
  Sleep(10);
  engine.EraseChip();
  Sleep(10);
  engine.ResetDataPortAndSendD0();
  Sleep(10);
  engine.LeaveIsp();
  return true;
}

bool Mtv512Reset() {
  TMtv512& engine = *IspEngine;
  AddInfo("Reset...");
  if (!engine.EnterIsp()) return false;
  Sleep(10);
  engine.ResetDataPortAndSendD0();
  Sleep(10);
  engine.LeaveIsp();
  return true;
}
