#include "CyUsbBoard.h"

#include <algorithm>

namespace sim {

CyUsbBoard::CyUsbBoard(I2cBus& bus, std::uint16_t vendorId) : Bus(bus), Vendor(vendorId) {}

std::vector<std::uint8_t> CyUsbBoard::Endpoints() const { return {OutEndpoint, InEndpoint}; }

bool CyUsbBoard::BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length) {
  if (endpoint != OutEndpoint || length < 1 || length > PacketSize) return false;
  if (Recording) Received.emplace_back(data, data + length);
  const std::uint8_t command = data[0];
  // A new command drops a reply the host never fetched.
  switch (command) {
    case CmdWrite:
      Reply = RunWrite(data, length);
      break;
    case CmdRead:
      Reply = RunRead(data, length);
      break;
    case CmdSetDelay:
      if (length == 3) {
        DelayValue = static_cast<std::uint16_t>(data[1] | data[2] << 8);
        Reply = {command, 1};
      } else {
        Reply = {command, 0};
      }
      break;
    default:
      Reply = {command, 0};
      break;
  }
  ReplyPending = !Faults.Silent;
  return true;
}

int CyUsbBoard::BulkIn(std::uint8_t endpoint, std::uint8_t* data, int length) {
  if (endpoint != InEndpoint) return Stalled;
  if (!ReplyPending) return NothingToSend;
  ReplyPending = false;
  // More than the host asked for is an overflow on the wire: the transfer
  // fails and the reply is lost.
  if (static_cast<int>(Reply.size()) > length) return Stalled;
  std::copy(Reply.begin(), Reply.end(), data);
  return static_cast<int>(Reply.size());
}

std::vector<std::uint8_t> CyUsbBoard::RunWrite(const std::uint8_t* packet, int length) {
  if (length < 4) return {CmdWrite, 0};
  const int count = packet[2] | packet[3] << 8;
  if (length != 4 + count) return {CmdWrite, 0};
  bool ack = Bus.Start(packet[1]);
  for (int i = 0; i < count && ack; ++i) ack = Bus.WriteByte(packet[4 + i]);
  Bus.Stop();
  return {CmdWrite, static_cast<std::uint8_t>(ack ? 1 : 0)};
}

std::vector<std::uint8_t> CyUsbBoard::RunRead(const std::uint8_t* packet, int length) {
  if (length != 4) return {CmdRead, 0};
  const int count = packet[2] | packet[3] << 8;
  if (count + 2 > PacketSize) return {CmdRead, 0};
  const bool ack = Bus.Start(packet[1]);
  std::vector<std::uint8_t> reply{CmdRead, static_cast<std::uint8_t>(ack ? 1 : 0)};
  // An address byte with its read bit clear starts a write: the target then
  // listens, and the bytes clocked in are the released line's.
  const bool targetSends = (packet[1] & 1) != 0;
  if (ack)
    for (int i = 0; i < count; ++i)
      reply.push_back(targetSends ? Bus.ReadByte(i + 1 < count) : std::uint8_t{0xFF});
  Bus.Stop();
  return reply;
}

}  // namespace sim
