#include "Ftdiiic.h"

#include <algorithm>
#include <cstring>

#include "Clock.h"

namespace {

// MPSSE command bytes.
constexpr std::uint8_t SetLowByte = 0x80;
constexpr std::uint8_t SetHighByte = 0x82;
constexpr std::uint8_t LoopbackOff = 0x85;
constexpr std::uint8_t SetDivisor = 0x86;
constexpr std::uint8_t SendImmediate = 0x87;
constexpr std::uint8_t BitsOutFalling = 0x13;  // MSB first, nothing read
constexpr std::uint8_t BitsInRising = 0x22;    // MSB first, nothing written
// Out on the falling edge as 0x13, and the data input taken on the rising
// edge: the same clock on the wire, with what the target answered in it.
constexpr std::uint8_t BitsOutFallingInRising = 0x33;
// A one-bit read lands in bit 0 of its answer byte; the other bits mean
// nothing. Low: the target pulled SDA down, it acknowledged.
constexpr std::uint8_t AckBit = 0x01;

constexpr std::uint8_t PinScl = 0x01;
constexpr std::uint8_t PinSda = 0x02;
// SCL and SDA out, data input in, bit 4 held low as an output.
constexpr std::uint8_t I2cDirections = 0x13;

constexpr std::uint32_t PurgeAreaSize = 65536;
constexpr int PollCount = 2000;
constexpr std::int64_t PollPauseMicros = 10;
constexpr std::int32_t AnswerDelaySteps = 100;

}  // namespace

TFtdiIIC_Base::TFtdiIIC_Base() : Buffer(new std::uint8_t[BufferSize]) {
  BoardKind = bkFtdi;
  Available = true;
  Handle = nullptr;
  OpenDevice();
}

TFtdiIIC_Base::~TFtdiIIC_Base() { CloseDevice(); }

std::uint32_t TFtdiIIC_Base::ClockFrequency(std::uint16_t Divisor) {
  return 6000000u / (static_cast<std::uint32_t>(Divisor) + 1u);
}

void TFtdiIIC_Base::OpenDevice() {
  CloseDevice();
  // The chip needs a moment after a previous owner let go of it.
  Sleep(100);
  Count = 0;
  Pins = PinScl | PinSda;
  Directions = I2cDirections;
  Handle = nullptr;
  LastStatus = ftd2xx::Open(0, &Handle);
  if (LastStatus != ftd2xx::StatusOk) {
    Handle = nullptr;
    Ready = false;
    return;
  }
  ftd2xx::SetLatencyTimer(Handle, 16);
  ftd2xx::SetBitMode(Handle, 0, ftd2xx::BitModeReset);
  ftd2xx::SetBitMode(Handle, 0, ftd2xx::BitModeMpsse);
  Purge();
  ClearBuffer();
  QueueCommand(SetLowByte, Pins, Directions);
  // High byte: bits 0 to 3 driven high; nothing on the board reads them.
  QueueCommand(SetHighByte, 0x0F, 0x0F);
  QueueDivisor(MinDivisor);
  QueueByte(LoopbackOff);
  Flush();
  // The open call is what decides: the set-up above may fail unnoticed.
  Ready = true;
}

void TFtdiIIC_Base::CloseDevice() {
  if (Handle != nullptr) ftd2xx::Close(Handle);
  Handle = nullptr;
}

void TFtdiIIC_Base::ClearBuffer() { Count = 0; }

void TFtdiIIC_Base::QueueByte(std::uint8_t B) {
  // Callers keep every transaction inside the buffer; this only guards it.
  if (Count < 0 || Count >= BufferSize) return;
  Buffer[Count] = B;
  ++Count;
}

void TFtdiIIC_Base::QueueCommand(std::uint8_t A, std::uint8_t B, std::uint8_t C) {
  QueueByte(A);
  QueueByte(B);
  QueueByte(C);
}

void TFtdiIIC_Base::QueueDivisor(std::uint16_t D) {
  QueueCommand(SetDivisor, static_cast<std::uint8_t>(D & 0xFF), static_cast<std::uint8_t>(D >> 8));
}

void TFtdiIIC_Base::SetPins() { QueueCommand(SetLowByte, Pins, Directions); }

bool TFtdiIIC_Base::Flush() {
  if (Count == 0) return true;
  std::uint32_t written = 0;
  LastStatus = ftd2xx::Write(Handle, Buffer.get(), static_cast<std::uint32_t>(Count), &written);
  if (written != static_cast<std::uint32_t>(Count)) Ready = false;
  // Whatever did not go out is dropped: the next transaction starts afresh.
  Count = 0;
  return LastStatus == ftd2xx::StatusOk;
}

bool TFtdiIIC_Base::Purge() {
  std::uint32_t waiting = 0;
  LastStatus = ftd2xx::GetQueueStatus(Handle, &waiting);
  if (LastStatus != ftd2xx::StatusOk) return false;
  if (waiting > PurgeAreaSize) return false;
  if (waiting == 0) return true;
  std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[PurgeAreaSize]);
  std::uint32_t done = 0;
  LastStatus = ftd2xx::Read(Handle, scratch.get(), waiting, &done);
  return LastStatus == ftd2xx::StatusOk;
}

std::int32_t TFtdiIIC_Base::WaitForInput(std::uint32_t Want, std::int32_t Polls) {
  std::int32_t polls = Polls;
  std::uint32_t waiting = 0;
  for (;;) {
    DelayMicroseconds(PollPauseMicros);
    LastStatus = ftd2xx::GetQueueStatus(Handle, &waiting);
    if (LastStatus != ftd2xx::StatusOk) return -1;
    if (--polls == 0) return -1;
    if (waiting >= Want)
      return static_cast<std::int32_t>(std::min<std::uint32_t>(waiting, 0x7FFFFFFF));
  }
}

bool TFtdiIIC_Base::ReadInput(std::uint8_t* Dest, std::int32_t Want, std::int32_t Polls) {
  if (Want < 0 || Want > ReceiveSize) return false;
  std::uint8_t area[ReceiveSize];
  std::memset(area, 0, sizeof area);
  // Give the chip time to clock a read's answer in before polling for it.
  if (Polls <= 0) BitDelay(AnswerDelaySteps);
  std::int32_t n = WaitForInput(static_cast<std::uint32_t>(Want), Polls > 0 ? Polls : PollCount);
  if (n < 0) return false;
  // More may wait than the receive area holds; it is read in pieces, keeping
  // the last Want bytes, so that nothing is written past the area.
  std::uint8_t tail[ReceiveSize];
  std::int32_t tailLength = 0;
  std::int32_t remaining = n;
  do {
    std::int32_t piece = std::min(remaining, ReceiveSize);
    std::uint32_t done = 0;
    LastStatus = ftd2xx::Read(Handle, area, static_cast<std::uint32_t>(piece), &done);
    if (LastStatus != ftd2xx::StatusOk) return false;
    if (Want > 0) {
      if (piece >= Want) {
        std::memcpy(tail, area + piece - Want, static_cast<std::size_t>(Want));
        tailLength = Want;
      } else {
        std::int32_t keep = std::min(tailLength, Want - piece);
        std::memmove(tail, tail + tailLength - keep, static_cast<std::size_t>(keep));
        std::memcpy(tail + keep, area, static_cast<std::size_t>(piece));
        tailLength = keep + piece;
      }
    }
    remaining -= piece;
  } while (remaining > 0);
  if (Want == 0) return true;
  std::memcpy(Dest, tail, static_cast<std::size_t>(Want));
  return true;
}

std::int32_t TFtdiIIC_Base::WritePolls(std::int32_t Length) const {
  // SCL runs at 6 MHz / (Delay + 1); each byte is nine clocks, and the start,
  // the stop and their pin commands add about sixteen more.
  const std::int64_t clocks = 9 * (static_cast<std::int64_t>(Length) + 1) + 16;
  const std::int64_t micros = clocks * (static_cast<std::int64_t>(Delay) + 1) / 6 + 1;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(PollCount + 2 * micros / PollPauseMicros, 0x7FFFFFFF));
}

void TFtdiIIC_Base::DiscardInput() {
  std::uint8_t scratch = 0;
  ReadInput(&scratch, 0);
}

void TFtdiIIC_Base::StartAndAddress(std::uint8_t Address) {
  Pins |= PinScl | PinSda;
  for (int i = 0; i < 4; ++i) SetPins();
  Pins &= static_cast<std::uint8_t>(~PinSda);  // SDA falls while SCL is high
  for (int i = 0; i < 3; ++i) SetPins();
  Pins &= static_cast<std::uint8_t>(~PinScl);
  for (int i = 0; i < 4; ++i) SetPins();
  QueueCommand(BitsOutFalling, 0x07, Address);
  QueueAddressAck();
}

void TFtdiIIC_Base::StopCondition() {
  Pins &= static_cast<std::uint8_t>(~(PinScl | PinSda));
  for (int i = 0; i < 5; ++i) SetPins();
  Pins |= PinScl;
  for (int i = 0; i < 4; ++i) SetPins();
  Pins |= PinSda;  // SDA rises while SCL is high
  for (int i = 0; i < 6; ++i) SetPins();
}

void TFtdiIIC_Base::QueueWriteByte(std::uint8_t B) {
  QueueCommand(BitsOutFalling, 0x07, B);
  QueueAckClock();
}

void TFtdiIIC_Base::QueueAckClock() { QueueCommand(BitsOutFalling, 0x00, 0xFF); }

// The ninth clock of the address byte, SDA driven high as in QueueAckClock,
// with the data input sampled: one answer byte.
void TFtdiIIC_Base::QueueAddressAck() { QueueCommand(BitsOutFallingInRising, 0x00, 0xFF); }

void TFtdiIIC_Base::QueueReadByte() {
  // SDA is not let go: its pin stays an output, driven high push-pull through
  // the eight read clocks (as through the acknowledge clock of every byte
  // sent), while the target pulls the line low for every 0 it sends. The
  // data input reads SDA on the target's side of the series resistor the
  // board has on that output, where the target's low wins.
  Pins |= PinSda;
  SetPins();
  SetPins();
  QueueByte(BitsInRising);
  QueueByte(0x07);
  QueueByte(SendImmediate);
}

void TFtdiIIC_Base::QueueAck() { QueueCommand(BitsOutFalling, 0x00, 0x00); }

void TFtdiIIC_Base::QueueNack() { QueueCommand(BitsOutFalling, 0x00, 0xFF); }

bool TFtdiIIC_Base::IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data) {
  if (!Ready) return false;
  if (Length == 0) return true;
  if (Length < 0 || Length > MaxWriteLength || Data == nullptr) return false;
  // The acknowledge comes back through the receive queue: nothing left over
  // from before may pass for it. Every transaction waits for its own answer,
  // so nothing is on its way that a pause here would let in.
  Purge();
  StartAndAddress(Address);
  for (std::int32_t i = 0; i < Length; ++i) QueueWriteByte(Data[i]);
  StopCondition();
  QueueByte(SendImmediate);
  const bool sent = Flush();
  // A stream cut short leaves the chip with half a command: nothing that
  // comes back means anything, and the adapter is no longer Ready.
  if (!Ready) return false;
  // The acknowledge comes when the stop is on the wires: it is polled for
  // from at once, as long as the stream takes at the set clock. It is taken
  // even from a write the driver called failed, so that it cannot arrive
  // late and pass for the next transaction's.
  std::uint8_t ack = AckBit;
  const bool answered = ReadInput(&ack, 1, WritePolls(Length));
  return sent && answered && (ack & AckBit) == 0;
}

bool TFtdiIIC_Base::IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) {
  if (!Ready) return false;
  if (Length == 0) return true;
  if (Length < 0 || Length > MaxReadLength || Data == nullptr) return false;
  DiscardInput();
  StartAndAddress(static_cast<std::uint8_t>(Address | 0x01));
  for (std::int32_t i = 0; i < Length - 1; ++i) {
    QueueReadByte();
    QueueAck();
  }
  QueueReadByte();
  QueueNack();
  StopCondition();
  const bool sent = Flush();
  const bool sentAll = Ready;
  // The address's acknowledge, then the bytes. Without its answer a read has
  // delivered nothing: the caller's buffer still holds what it held, which
  // must not pass for the target's bytes.
  std::uint8_t answer[ReceiveSize];
  if (!ReadInput(answer, Length + 1)) return false;
  std::memcpy(Data, answer + 1, static_cast<std::size_t>(Length));
  // Bytes clocked in after an address nobody took are SDA as the adapter's
  // own output holds it high, not an answer: they are delivered as the wire
  // had them, but the read fails, as the parallel board's does.
  return sent && sentAll && (answer[0] & AckBit) == 0;
}

void TFtdiIIC_Base::SetDelay(std::int32_t Value) {
  Delay = Value < MinDivisor ? MinDivisor : Value;
  if (!Ready) return;
  // Only the last divisor set between two transactions goes out.
  if (Count >= 3 && Buffer[Count - 3] == SetDivisor) Count -= 3;
  QueueDivisor(static_cast<std::uint16_t>(Delay & 0xFFFF));
}
