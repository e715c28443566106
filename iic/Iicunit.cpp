#include "Iicunit.h"

#include "Winapi.h"

TIICBase::TIICBase()
    : Available(false), Ready(false), BoardKind(bkNone), Delay(3), TicksPerMicrosecond(0) {
  CalibrateTimer();
}

TIICBase::~TIICBase() = default;

bool TIICBase::IICWrite(std::uint8_t, std::int32_t, const std::uint8_t*) { return false; }

bool TIICBase::IICRead(std::uint8_t, std::int32_t, std::uint8_t*) { return false; }

void TIICBase::SetDelay(std::int32_t Value) { Delay = Value; }

// Measures time-stamp-counter ticks per microsecond over 1/16 s of the
// performance counter, with the process and thread raised so the measurement
// is not cut by other work. Results of the priority calls are ignored: an
// ordinary user may not be allowed to raise them, and the measurement is
// still good enough then.
void TIICBase::CalibrateTimer() {
  const unsigned savedClass = GetPriorityClass();
  const int savedThread = GetThreadPriority();
  SetPriorityClass(REALTIME_PRIORITY_CLASS);
  SetThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);

  std::int64_t frequency = 0, counter = 0;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const std::int64_t end = counter + frequency / 16;
  const std::int64_t t0 = ReadTimeStampCounter();
  do {
    QueryPerformanceCounter(&counter);
  } while (counter < end);
  const std::int64_t t1 = ReadTimeStampCounter();

  SetThreadPriority(savedThread);
  SetPriorityClass(savedClass);

  TicksPerMicrosecond = static_cast<std::int32_t>((t1 - t0) / 62500);
}

void TIICBase::DelayMicroseconds(std::int64_t Count) {
  std::int64_t t = ReadTimeStampCounter();
  const std::int64_t target = t + Count * TicksPerMicrosecond;
  while (target - t > 0) t = ReadTimeStampCounter();
}

void TIICBase::BitDelay(std::int32_t Steps) {
  // The product is formed in 32 bits, as the adapters were tuned with it.
  DelayMicroseconds(static_cast<std::int64_t>(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(Steps) * static_cast<std::uint32_t>(Delay))));
}
