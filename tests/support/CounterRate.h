#pragma once
// The time-stamp counter's rate measured apart from the adapters'
// calibration: ticks per microsecond of the steady clock over a busy span.
#include <chrono>
#include <cstdint>

#include "Winapi.h"

inline double MeasuredTicksPerMicrosecond(std::chrono::milliseconds span) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t t0 = ReadTimeStampCounter();
  while (std::chrono::steady_clock::now() - start < span) {
  }
  const std::int64_t t1 = ReadTimeStampCounter();
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(t1 - t0) / micros;
}
