#pragma once
// The adapter for a programmer board built on an FTDI chip in MPSSE mode.
// Each transaction is built as one stream of MPSSE commands and handed to
// the chip in a single write; bytes read from the target come back through
// the chip's receive queue, led by the acknowledge the target gave its
// address, which is read in the same clock that has always been sent there.
#include <cstdint>
#include <memory>

#include "Ftd2xx.h"
#include "Iicunit.h"

class TFtdiIIC_Base : public TIICBase {
 public:
  // The command buffer's size and what fits in it: one write transaction
  // carries at most MaxWriteLength data bytes (87 + 6 x 10,908 + the closing
  // send-immediate = 65,536 with a pending divisor); a read returns at most
  // MaxReadLength bytes, whose answer is one byte longer for the address's
  // acknowledge.
  static constexpr std::int32_t BufferSize = 65536;
  static constexpr std::int32_t MaxWriteLength = 10908;
  static constexpr std::int32_t MaxReadLength = 512;
  static constexpr std::int32_t ReceiveSize = MaxReadLength + 1;
  static constexpr std::int32_t MinDivisor = 14;

  // Opens the first FTDI device; whether one was found shows in Ready.
  TFtdiIIC_Base();
  ~TFtdiIIC_Base() override;

  // False when not Ready, for a request beyond the buffers, when the command
  // stream could not be written in full (a short write also clears Ready),
  // when the answer did not arrive (a read leaves the buffer as it was), and
  // when nobody acknowledged the address. The lines move the same either
  // way: the whole stream, stop included, goes out before the acknowledge
  // is known. The acknowledges of a write's data bytes are not read.
  bool IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data) override;
  bool IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) override;
  // The MPSSE clock divisor, at least 14; queued for the next transaction.
  void SetDelay(std::int32_t Value) override;

  // SCL in Hz for a clock divisor.
  static std::uint32_t ClockFrequency(std::uint16_t Divisor);

  // The open sequence; sets Ready.
  void OpenDevice();
  void CloseDevice();
  void ClearBuffer();
  void QueueByte(std::uint8_t B);
  void QueueCommand(std::uint8_t A, std::uint8_t B, std::uint8_t C);
  void QueueDivisor(std::uint16_t D);
  void SetPins();
  bool Flush();
  bool Purge();
  // Polls (2000 unless given) at most for Want bytes.
  std::int32_t WaitForInput(std::uint32_t Want, std::int32_t Polls = 2000);
  // A read's answer: after a pause of 100 x Delay microseconds, at most 2000
  // polls. With Polls given: at most that many polls, from at once.
  bool ReadInput(std::uint8_t* Dest, std::int32_t Want, std::int32_t Polls = 0);
  // Polls enough for a write of Length bytes to go over the wires at the
  // set clock, twice over, and never fewer than a read has.
  std::int32_t WritePolls(std::int32_t Length) const;
  void DiscardInput();
  void StartAndAddress(std::uint8_t Address);
  void StopCondition();
  void QueueWriteByte(std::uint8_t B);
  void QueueAckClock();
  void QueueAddressAck();
  void QueueReadByte();
  void QueueAck();
  void QueueNack();

  std::int32_t LastStatus = 0;
  ftd2xx::Handle Handle = nullptr;
  std::uint8_t Pins = 0;                   // bit 0 SCL, bit 1 SDA, as last queued
  std::uint8_t Directions = 0;             // 1 = output; 0x13 from open onward
  std::unique_ptr<std::uint8_t[]> Buffer;  // BufferSize command bytes
  std::int32_t Count = 0;                  // command bytes queued in Buffer
};
