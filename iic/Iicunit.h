#pragma once
// The I2C adapter interface shared by the host and every plug-in. The
// plug-ins are built separately and call into objects the host created, so
// the field order, the virtual functions' order and their types below are
// fixed: change nothing here without rebuilding every module. This header
// must stand on its own: plug-ins include it and link nothing of the adapters.
//
// A plug-in calls IICWrite, IICRead and SetDelay through the vtable of an
// object the host built, by the entry index its own compilation of this
// header gave each function; the host's adapters fill the entries by the
// same header. Entries follow the order of declaration, so the order below
// is the contract, and both sides must come from one compiler ABI. With
// GCC's (the Itanium C++ ABI) the virtual destructor takes two entries, the
// complete-object destructor and the deleting destructor, so the entries
// are: 0 and 1 the destructor, 2 IICWrite, 3 IICRead, 4 SetDelay, counted
// from the vtable's address point (after the offset-to-top and type-info
// words). The
// design numbers them 0 to 3 as its compiler did, with one destructor
// entry; what matters on both platforms is the same order on both sides.
#include <cstdint>

// The kind of an adapter object (one byte).
enum TIICBoardKind : std::uint8_t {
  bkNone = 0,      // bare TIICBase: no board
  bkParallel = 1,  // TParallel_IIC_Base
  bkCyUsb = 2,     // TCyUsbIIC_Base
  bkFtdi = 3,      // TFtdiIIC_Base
};

class TIICBase {
 public:
  // Available and Ready false, bkNone, Delay 3; then calibrates the
  // time-stamp counter (takes at least 1/16 s).
  TIICBase();
  // Entries 0 and 1.
  virtual ~TIICBase();
  // Entry 2. One whole transaction: start, Address (bit 0 clear), Length bytes
  // from Data, stop. The bare object sends nothing and returns false.
  virtual bool IICWrite(std::uint8_t Address, std::int32_t Length, const std::uint8_t* Data);
  // Entry 3. One whole transaction: start, Address (bit 0 set), Length bytes
  // into Data (all acknowledged but the last), stop.
  virtual bool IICRead(std::uint8_t Address, std::int32_t Length, std::uint8_t* Data);
  // Entry 4. The speed setting; the base stores it unbounded.
  virtual void SetDelay(std::int32_t Value);

  void CalibrateTimer();
  // Busy-waits on the time-stamp counter; 0 or less returns at once.
  void DelayMicroseconds(std::int64_t Count);
  // Busy-waits Steps x Delay microseconds.
  void BitDelay(std::int32_t Steps);

  bool Available;
  bool Ready;
  TIICBoardKind BoardKind;
  std::int32_t Delay;
  std::int64_t TicksPerMicrosecond;
};

static_assert(sizeof(bool) == 1 && sizeof(TIICBoardKind) == 1);
