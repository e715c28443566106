#pragma once
// The operating-system services the adapters and the host call by their
// Windows names: counters, priorities, the speaker.
#include <cstdint>

#include "Platformapi.h"

// Processor time-stamp counter (rdtsc on x86; a monotonic nanosecond count
// elsewhere). Never a system call on x86.
PLATFORM_API std::int64_t ReadTimeStampCounter();
PLATFORM_API bool QueryPerformanceFrequency(std::int64_t* frequency);
PLATFORM_API bool QueryPerformanceCounter(std::int64_t* count);

constexpr unsigned NORMAL_PRIORITY_CLASS = 0x20;
constexpr unsigned REALTIME_PRIORITY_CLASS = 0x100;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The process's scheduling policy, priority and nice value and the calling
// thread's, captured so that they can be put back exactly. Failures to raise
// them are ignored: an ordinary user may not get realtime priority.
PLATFORM_API unsigned GetPriorityClass();
PLATFORM_API bool SetPriorityClass(unsigned priorityClass);
PLATFORM_API int GetThreadPriority();
PLATFORM_API bool SetThreadPriority(int priority);

// A tone on the default sound device; nothing when there is none. Returns
// when the tone has ended.
PLATFORM_API bool Beep(unsigned frequency, unsigned milliseconds);
// Sends every tone to `sink` instead of the sound device, and lets the
// platform clock sleep for its length (nullptr restores the device).
using TBeepSink = void (*)(unsigned frequency, unsigned milliseconds);
PLATFORM_API void SetBeepSinkForTesting(TBeepSink sink);

// The Windows folder, for the few components that look for system files in
// it: the folder "windows" beside the program file, where an install puts the
// files a driver stand-in provides. Copies it, NUL-terminated and without a
// trailing delimiter, into buffer and returns its length; when it does not
// fit, returns the size needed (NUL included) and leaves buffer as it is.
PLATFORM_API unsigned GetWindowsDirectoryA(char* buffer, unsigned size);
