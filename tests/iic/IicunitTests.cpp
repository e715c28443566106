// The adapters' common timing: the calibration must agree with the
// time-stamp counter's real rate, or every bit step and poll pause is off by
// the same factor.
#include <gtest/gtest.h>

#include <chrono>

#include "Iicunit.h"
#include "Winapi.h"

namespace {

TEST(AdapterCalibration, TicksPerMicrosecondMatchesTheCountersRate) {
  TIICBase adapter;
  // An independent measurement over 100 ms of the steady clock. The bounds
  // are wide: a preempted calibration reads its end late.
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t t0 = ReadTimeStampCounter();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
  }
  const std::int64_t t1 = ReadTimeStampCounter();
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(t1 - t0) / micros;
  ASSERT_GT(rate, 1.0);
  EXPECT_GT(static_cast<double>(adapter.TicksPerMicrosecond), rate * 0.75);
  EXPECT_LT(static_cast<double>(adapter.TicksPerMicrosecond), rate * 1.25);
}

}  // namespace
