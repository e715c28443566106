// The adapters' common timing: the calibration must give the time-stamp
// counter's ticks per microsecond, or every bit step and poll pause is off by
// the same factor.
#include <gtest/gtest.h>

#include <chrono>

#include "Iicunit.h"
#include "Winapi.h"

namespace {

// What this proves is the unit: ticks per microsecond, not per millisecond,
// per second or per 1/16 s, which lie a factor of 16 or more away. The
// bounds leave a factor of 4 either way, so a run cut short or stretched by
// the scheduler, even by a whole calibration period, does not fail it; how
// close the calibration comes is bench_timing's figure.
TEST(AdapterCalibration, TicksPerMicrosecondIsTheCountersRate) {
  TIICBase adapter;
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t t0 = ReadTimeStampCounter();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
  }
  const std::int64_t t1 = ReadTimeStampCounter();
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(t1 - t0) / micros;
  ASSERT_GT(rate, 1.0);
  EXPECT_GT(static_cast<double>(adapter.TicksPerMicrosecond), rate / 4);
  EXPECT_LT(static_cast<double>(adapter.TicksPerMicrosecond), rate * 4);
}

}  // namespace
