#include "Paralleliic.h"

#include "Clock.h"
#include "Portio.h"

TParallel_IIC_Base::TParallel_IIC_Base(std::int32_t BaseAddress) : TIICBase() {
  BoardKind = bkParallel;
  PortBase = BaseAddress;
  Shadow[DataRegister] = 0xFF;
  Shadow[StatusRegister] = 0xFF;
  Shadow[ControlRegister] = 0x0F;
  Available = true;
  // The port is this board's while its adapter lives: decided anew here (a
  // port busy at the last selection may be free now), given back at the end.
  PortIoOpenSession(static_cast<std::uint32_t>(PortBase));
  Ready = OpenPort();
}

TParallel_IIC_Base::~TParallel_IIC_Base() {
  if (Available) {
    SetAutoFeed(true);
    SetSDA(true);
    SetSCL(true);
  }
  PortIoCloseSession(static_cast<std::uint32_t>(PortBase));
}

void TParallel_IIC_Base::WritePortBit(int Register, std::uint8_t Mask, bool Value, bool Invert) {
  if (Value != Invert)
    Shadow[Register] |= Mask;
  else
    Shadow[Register] &= static_cast<std::uint8_t>(~Mask);
  PortIoWriteByte(static_cast<std::uint32_t>(PortBase + Register), Shadow[Register]);
}

bool TParallel_IIC_Base::ReadPortBit(int Register, std::uint8_t Mask, bool Invert) {
  std::uint8_t value = PortIoReadByte(static_cast<std::uint32_t>(PortBase + Register));
  if (Invert) value = static_cast<std::uint8_t>(~value);
  return (value & Mask) != 0;
}

void TParallel_IIC_Base::SetSDA(bool Level) { WritePortBit(DataRegister, 0x80, Level, true); }

void TParallel_IIC_Base::SetSCL(bool Level) { WritePortBit(ControlRegister, 0x08, Level, false); }

void TParallel_IIC_Base::SetAutoFeed(bool Level) {
  WritePortBit(ControlRegister, 0x02, Level, true);
}

bool TParallel_IIC_Base::ReadSDA() { return ReadPortBit(StatusRegister, 0x80, true); }

void TParallel_IIC_Base::InitDataLines() {
  WritePortBit(DataRegister, 0x20, false, false);
  WritePortBit(DataRegister, 0x10, true, false);
}

bool TParallel_IIC_Base::OpenPort() {
  SetSDA(true);
  SetSCL(true);
  SetAutoFeed(false);
  InitDataLines();
  Sleep(20);
  return true;
}

void TParallel_IIC_Base::StartCondition() {
  SetSDA(true);
  SetSCL(true);
  BitDelay(1);
  SetSDA(false);
  BitDelay(1);
  SetSCL(false);
  BitDelay(1);
}

void TParallel_IIC_Base::StopCondition() {
  SetSCL(false);
  SetSDA(false);
  BitDelay(1);
  SetSCL(true);
  BitDelay(1);
  SetSDA(true);
  BitDelay(1);
}

void TParallel_IIC_Base::WriteByte(std::uint8_t B) {
  for (int bit = 7; bit >= 0; --bit) {
    SetSDA(((B >> bit) & 1) != 0);
    SetSCL(true);
    BitDelay(1);
    SetSCL(false);
  }
}

bool TParallel_IIC_Base::ReadAck() {
  SetSDA(true);
  SetSCL(true);
  BitDelay(1);
  const bool sample = ReadSDA();
  SetSCL(false);
  return !sample;
}

void TParallel_IIC_Base::SendAck() {
  SetSDA(false);
  SetSCL(true);
  BitDelay(1);
  SetSCL(false);
}

std::uint8_t TParallel_IIC_Base::ReadByte() {
  std::uint8_t result = 0;
  SetSDA(true);
  for (int i = 0; i < 8; ++i) {
    BitDelay(1);
    SetSCL(true);
    result = static_cast<std::uint8_t>(result << 1);
    BitDelay(1);
    if (ReadSDA()) result |= 1;
    SetSCL(false);
  }
  return result;
}

bool TParallel_IIC_Base::IICWrite(std::uint8_t Address, std::int32_t Length,
                                  const std::uint8_t* Data) {
  if (!Available) return false;
  // Outside what any caller may ask: nothing goes on the bus.
  if (Length < 0) return false;
  StartCondition();
  WriteByte(Address);
  if (!ReadAck()) return false;
  for (std::int32_t i = 0; i < Length; ++i) {
    WriteByte(Data[i]);
    ReadAck();
  }
  StopCondition();
  return true;
}

bool TParallel_IIC_Base::IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) {
  if (!Available) return false;
  // A read has a last byte to not-acknowledge; without one there is nothing
  // to do, and no byte of the buffer may be touched.
  if (Length < 1) return false;
  StartCondition();
  WriteByte(static_cast<std::uint8_t>(Address | 1));
  // The bytes are clocked in and the stop sent whatever the target did; but
  // when nobody took the address, what came in is the released line, not an
  // answer, and it must not pass for one.
  const bool acknowledged = ReadAck();
  for (std::int32_t i = 0; i < Length - 1; ++i) {
    Data[i] = ReadByte();
    SendAck();
  }
  Data[Length - 1] = ReadByte();
  ReadAck();
  StopCondition();
  return acknowledged;
}
