#pragma once
// One clock for the whole process: time of day, date-time and sleeps go
// through it, so tests can install a fake that advances on every sleep and
// run a timed sequence instantly while asserting its total pause.
#include <cstdint>

#include "Platformapi.h"

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

class PLATFORM_API TPlatformClock {
 public:
  virtual ~TPlatformClock();
  // Local date and time.
  virtual TDateTime Now() = 0;
  // Microseconds on a monotonic scale (simulated hardware keeps its busy
  // times on it).
  virtual std::int64_t MonotonicMicros() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// The real clock: local time, CLOCK_MONOTONIC, nanosleep.
class PLATFORM_API TRealClock : public TPlatformClock {
 public:
  TDateTime Now() override;
  std::int64_t MonotonicMicros() override;
  void Sleep(std::uint32_t milliseconds) override;
};

// Starts at a given date-time; only Sleep and Advance move it.
class PLATFORM_API TFakeClock : public TPlatformClock {
 public:
  explicit TFakeClock(TDateTime start = 46000.5);  // a noon in December 2025
  TDateTime Now() override;
  std::int64_t MonotonicMicros() override;
  void Sleep(std::uint32_t milliseconds) override;
  void Advance(std::int64_t microseconds);
  void SetNow(TDateTime now);
  // Total of all Sleep calls since construction or ResetSlept.
  std::uint64_t SleptMs() const { return Slept; }
  std::uint64_t SleepCalls() const { return Calls; }
  void ResetSlept() {
    Slept = 0;
    Calls = 0;
  }

 private:
  std::int64_t Micros = 0;
  TDateTime Start;
  std::uint64_t Slept = 0;
  std::uint64_t Calls = 0;
};

PLATFORM_API TPlatformClock& Clock();
// Installs a clock (not owned); nullptr restores the real one.
PLATFORM_API void SetClock(TPlatformClock* clock);

// RAII installation of a fake clock for a test's scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(TDateTime start = 46000.5) : Fake(start) { SetClock(&Fake); }
  ~ScopedFakeClock() { SetClock(nullptr); }
  TFakeClock* operator->() { return &Fake; }
  TFakeClock& operator*() { return Fake; }

 private:
  TFakeClock Fake;
};

PLATFORM_API void Sleep(std::uint32_t milliseconds);
PLATFORM_API TDateTime Now();
// The time-of-day part of Now() (fraction of a day).
PLATFORM_API TDateTime Time();
// Calendar helpers on TDateTime.
PLATFORM_API void DecodeTime(TDateTime t, unsigned short& hour, unsigned short& min,
                             unsigned short& sec, unsigned short& msec);
PLATFORM_API TDateTime EncodeTime(unsigned short hour, unsigned short min, unsigned short sec,
                                  unsigned short msec);
PLATFORM_API TDateTime EncodeDate(unsigned short year, unsigned short month, unsigned short day);
// Whole seconds from `from` to `to`.
PLATFORM_API std::int64_t SecondsBetween(TDateTime to, TDateTime from);
