/*
 * Models the three port registers as latches that drive one open-drain driver on the shared lines.
 * Writes to data and control move SDA and SCL at once. A status read senses the resolved SDA.
 */
#include "ParallelBoard.h"

namespace sim {

ParallelBoard::ParallelBoard(I2cLineBus& lines) : Lines(lines), Id(lines.AddDriver("parallel")) {
  Lines.Set(Id, (DataLatch & SdaDrive) == 0, (ControlLatch & SclLine) != 0);
}

void ParallelBoard::Write(int offset, std::uint8_t value) {
  switch (offset) {
    case 0:
      DataLatch = value;
      Lines.SetSda(Id, (value & SdaDrive) == 0);
      break;
    case 2:
      ControlLatch = value;
      Lines.SetScl(Id, (value & SclLine) != 0);
      break;
    default:
      break;  // the status register takes no writes
  }
}

std::uint8_t ParallelBoard::Read(int offset) const {
  switch (offset) {
    case 0:
      return DataLatch;
    case 1:
      // Bit 7 is the inverted SDA, and the other bits float high: 0x7F while SDA is high, 0xFF
      // while it is low.
      return static_cast<std::uint8_t>(0x7F | (Lines.Sda() ? 0x00 : SdaSense));
    case 2:
      return ControlLatch;
    default:
      return 0xFF;
  }
}

}  // namespace sim
