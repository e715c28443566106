#include "Winapi.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "Clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

std::int64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<std::int64_t>(__rdtsc());
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

bool QueryPerformanceFrequency(std::int64_t* frequency) {
  *frequency = 1000000000;
  return true;
}

bool QueryPerformanceCounter(std::int64_t* count) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *count = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

// Priority classes map onto the process's nice value. A value read by
// GetPriorityClass carries the exact nice value (SavedNice + nice), so that
// handing it back restores what was there rather than a rounded class.
namespace {
constexpr unsigned SavedNice = 0x10000;
constexpr int SavedThread = 0x1000;
}  // namespace

unsigned GetPriorityClass() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) nice = 0;
  return SavedNice + static_cast<unsigned>(nice + 20);
}

bool SetPriorityClass(unsigned priorityClass) {
  int nice;
  if (priorityClass >= SavedNice)
    nice = static_cast<int>(priorityClass - SavedNice) - 20;
  else if (priorityClass == REALTIME_PRIORITY_CLASS)
    nice = -20;
  else
    nice = 0;
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

// Thread priorities map onto the thread's scheduling policy: time-critical is
// SCHED_FIFO at its highest priority. Saved values encode policy and priority.
int GetThreadPriority() {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return THREAD_PRIORITY_NORMAL;
  if (policy == SCHED_OTHER) return THREAD_PRIORITY_NORMAL;
  return SavedThread + policy * 256 + param.sched_priority;
}

bool SetThreadPriority(int priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
    policy = SCHED_FIFO;
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  } else if (priority >= SavedThread) {
    policy = (priority - SavedThread) / 256;
    param.sched_priority = (priority - SavedThread) % 256;
  }
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

namespace {
std::atomic<TBeepSink> BeepSink{nullptr};

// ALSA reports a machine without a sound card on standard error at every
// open; a missing speaker is not worth a line.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void SetBeepSinkForTesting(TBeepSink sink) { BeepSink = sink; }

bool Beep(unsigned frequency, unsigned milliseconds) {
  if (TBeepSink sink = BeepSink.load()) {
    sink(frequency, milliseconds);
    Clock().Sleep(milliseconds);
    return true;
  }
  static const bool quiet = [] {
    snd_lib_error_set_handler(QuietAlsa);
    return true;
  }();
  (void)quiet;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  const unsigned rate = 44100;
  bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate,
                               1, 500000) == 0;
  if (ok && frequency > 0) {
    std::vector<short> samples(static_cast<std::size_t>(rate) * milliseconds / 1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<short>(8000 * std::sin(2.0 * M_PI * frequency * i / rate));
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data(), samples.size());
    if (n < 0) snd_pcm_recover(pcm, static_cast<int>(n), 1);
    snd_pcm_drain(pcm);
  }
  snd_pcm_close(pcm);
  return ok;
}
