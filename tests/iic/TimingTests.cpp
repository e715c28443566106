#include <gtest/gtest.h>

#include <cstdint>

#include "Iicunit.h"
#include "Winapi.h"

// Calibration raises the priorities for 1/16 s; whatever was in force before
// must be back afterwards, also when the process had lowered itself.
TEST(AdapterTiming, CalibrationRestoresThePrioritiesItFound) {
  const unsigned before = GetPriorityClass();
  SetPriorityClass(before + 3);  // nice + 3: a distinct value to come back to
  const unsigned lowered = GetPriorityClass();
  const int thread = GetThreadPriority();
  TIICBase adapter;
  EXPECT_EQ(GetPriorityClass(), lowered);
  EXPECT_EQ(GetThreadPriority(), thread);
  SetPriorityClass(before);
  EXPECT_GT(adapter.TicksPerMicrosecond, 0);
}

TEST(AdapterTiming, BareAdapterTransfersNothing) {
  TIICBase bare;
  std::uint8_t buf[3] = {1, 2, 3};
  EXPECT_FALSE(bare.IICWrite(0x94, 3, buf));
  EXPECT_FALSE(bare.IICRead(0x95, 3, buf));
  EXPECT_EQ(buf[0] + buf[1] + buf[2], 6);
  EXPECT_FALSE(bare.Available);
  EXPECT_FALSE(bare.Ready);
  EXPECT_EQ(bare.BoardKind, bkNone);
  EXPECT_EQ(bare.Delay, 3);
  bare.SetDelay(-5);
  EXPECT_EQ(bare.Delay, -5);
}

TEST(AdapterTiming, DelaysWaitAtLeastTheirTicks) {
  TIICBase adapter;
  // Zero and negative counts return: a count taken as unsigned would wait
  // for ages, so returning at all is the proof. How little they cost is
  // bench_timing's figure.
  adapter.DelayMicroseconds(0);
  adapter.DelayMicroseconds(-1000000);

  adapter.SetDelay(3);
  const std::int64_t t0 = ReadTimeStampCounter();
  adapter.BitDelay(100);
  EXPECT_GE(ReadTimeStampCounter() - t0, 300 * adapter.TicksPerMicrosecond);
}
