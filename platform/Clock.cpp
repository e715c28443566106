/*
 * Keeps one process-wide clock: an atomic pointer names an installed clock, and while it is null
 * every call falls to the static real clock. The free Sleep, Now and Time go through Clock(). The
 * fake clock derives both its date-time and its monotonic count from one microsecond counter, and
 * the calendar helpers convert between TDateTime days and clock fields.
 */
#include "Clock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
constexpr double MicrosPerDay = 86400.0 * 1e6;

TRealClock RealClock;
std::atomic<TPlatformClock*> Current{nullptr};

}  // namespace

TPlatformClock::~TPlatformClock() = default;

TDateTime TRealClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // tm_gmtoff moves UTC seconds to local wall-clock seconds: at UTC+2 it adds 7200.
  double localSeconds = static_cast<double>(secs + local.tm_gmtoff);
  // Whole milliseconds, as the class library's clock gives them.
  double ms = std::floor(static_cast<double>(ts.tv_nsec) / 1e6);
  // 25569 days reach 1970, and seconds divided by 86400 add the fraction, so Unix second 0 in a
  // UTC zone gives exactly 25569.0.
  return UnixEpochDays + (localSeconds + ms / 1000.0) / 86400.0;
}

std::int64_t TRealClock::MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void TRealClock::Sleep(std::uint32_t milliseconds) {
  timespec req{static_cast<time_t>(milliseconds / 1000),
               static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept rest back into req, so after a signal interrupts it the loop
  // sleeps only what remains.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

TFakeClock::TFakeClock(TDateTime start) : Start(start) {}

TDateTime TFakeClock::Now() { return Start + static_cast<double>(Micros) / MicrosPerDay; }

std::int64_t TFakeClock::MonotonicMicros() { return Micros; }

void TFakeClock::Sleep(std::uint32_t milliseconds) {
  Micros += static_cast<std::int64_t>(milliseconds) * 1000;
  Slept += milliseconds;
  ++Calls;
}

void TFakeClock::Advance(std::int64_t microseconds) { Micros += microseconds; }

void TFakeClock::SetNow(TDateTime now) {
  Start = now;
  // Monotonic time restarts at zero with the new start, so Now returns exactly the given
  // date-time.
  Micros = 0;
}

TPlatformClock& Clock() {
  TPlatformClock* c = Current.load();
  return c != nullptr ? *c : RealClock;
}

void SetClock(TPlatformClock* clock) { Current.store(clock); }

void Sleep(std::uint32_t milliseconds) { Clock().Sleep(milliseconds); }

TDateTime Now() { return Clock().Now(); }

TDateTime Time() {
  TDateTime n = Now();
  return n - std::floor(n);
}

void DecodeTime(TDateTime t, unsigned short& hour, unsigned short& min, unsigned short& sec,
                unsigned short& msec) {
  double frac = std::fabs(t - std::trunc(t));
  // Round to whole milliseconds first so 0.9999999 of a second is not lost.
  long long ms = std::llround(frac * 86400000.0);
  // A fraction of 0.99999999 of a day rounds to 86,400,000 ms; the clamp keeps it at 23:59:59.999
  // instead of hour 24.
  if (ms >= 86400000LL) ms = 86399999LL;
  hour = static_cast<unsigned short>(ms / 3600000);
  min = static_cast<unsigned short>(ms / 60000 % 60);
  sec = static_cast<unsigned short>(ms / 1000 % 60);
  msec = static_cast<unsigned short>(ms % 1000);
}

TDateTime EncodeTime(unsigned short hour, unsigned short min, unsigned short sec,
                     unsigned short msec) {
  return (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
}

TDateTime EncodeDate(unsigned short year, unsigned short month, unsigned short day) {
  // Days from civil (proleptic Gregorian), shifted to the 1899-12-30 epoch.
  int y = year - (month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March counts as month 0, so January and February fall at the end of the previous year:
  // EncodeDate(1970,1,1) gives y 1969, doy 306 and doe 135080, and 4 eras of 146097 days plus
  // that, minus 719468, give 0, hence 25569.
  unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long daysSinceUnix = static_cast<long long>(era) * 146097 + doe - 719468;
  return UnixEpochDays + static_cast<double>(daysSinceUnix);
}

std::int64_t SecondsBetween(TDateTime to, TDateTime from) {
  // Half a millisecond of slack keeps binary fractions from losing a second.
  return static_cast<std::int64_t>(std::fabs(to - from) * 86400.0 + 0.0005 / 86.4);
}
