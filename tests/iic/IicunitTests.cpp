// The adapters' common timing: the calibration must give the time-stamp
// counter's ticks per microsecond, or every bit step and poll pause is off by
// the same factor.
#include <gtest/gtest.h>

#include <chrono>

#include "CounterRate.h"
#include "Iicunit.h"

namespace {

// What this proves is the unit: ticks per microsecond, not per millisecond,
// per second or per 1/16 s, which lie a factor of 16 or more away. The
// bounds leave a factor of 4 either way, so a run cut short or stretched by
// the scheduler, even by a whole calibration period, does not fail it; how
// close the calibration comes is bench_timing's figure.
TEST(AdapterCalibration, TicksPerMicrosecondIsTheCountersRate) {
  TIICBase adapter;
  const double rate = MeasuredTicksPerMicrosecond(std::chrono::milliseconds(100));
  ASSERT_GT(rate, 1.0);
  EXPECT_GT(static_cast<double>(adapter.TicksPerMicrosecond), rate / 4);
  EXPECT_LT(static_cast<double>(adapter.TicksPerMicrosecond), rate * 4);
}

}  // namespace
