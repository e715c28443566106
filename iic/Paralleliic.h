#pragma once
// The adapter for the parallel-port programmer board: the I2C lines are
// driven bit by bit through the port's registers (data bit 7 pulls SDA low,
// status bit 7 senses SDA inverted, control bit 3 is SCL), every register
// access one call of the port-I/O driver library. Each bit change sets or
// clears a bit in the shadow copy of its register and writes the whole byte;
// the port is never read back to merge bits.
#include <cstdint>

#include "Iicunit.h"

class TParallel_IIC_Base : public TIICBase {
 public:
  // Opens the port at BaseAddress: its data register; status at +1, control
  // at +2. The address is not checked: a wrong one writes to whatever sits
  // there. The port is held (its ppdev claim) until the destructor.
  explicit TParallel_IIC_Base(std::int32_t BaseAddress);
  // Clears control bit 1 and releases both lines, then gives the port back.
  ~TParallel_IIC_Base() override;

  // False when the address byte was not acknowledged (no stop is sent then);
  // the data bytes' acknowledges are not tested. A negative length is refused
  // with false before the port is touched.
  bool IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data) override;
  // Sends the address with bit 0 set; reads Length bytes, acknowledging all
  // but the last, and stops. False when the address was not acknowledged
  // (the bytes are still clocked in: the released line reads 0xFF). Lengths
  // below 1 are refused with false before the port is touched.
  bool IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data) override;

  // Register offsets from PortBase.
  static constexpr int DataRegister = 0;
  static constexpr int StatusRegister = 1;
  static constexpr int ControlRegister = 2;

  void WritePortBit(int Register, std::uint8_t Mask, bool Value, bool Invert);
  bool ReadPortBit(int Register, std::uint8_t Mask, bool Invert);
  void SetSDA(bool Level);
  void SetSCL(bool Level);
  void SetAutoFeed(bool Level);
  bool ReadSDA();
  void InitDataLines();
  bool OpenPort();

  void StartCondition();
  void StopCondition();
  void WriteByte(std::uint8_t B);
  bool ReadAck();
  void SendAck();
  std::uint8_t ReadByte();

  std::int32_t PortBase;
  // The last byte written to each register, by offset.
  std::uint8_t Shadow[3];
};
