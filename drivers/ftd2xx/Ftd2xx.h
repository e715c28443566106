#pragma once
// The FTDI driver library as the FTDI adapter sees it: open a device by its
// index, close it, read and write bytes, ask how many received bytes wait,
// set the latency timer and the bit mode. Every call returns a status, 0
// meaning success.
//
// Behind these calls sits one backend per process: libftdi1 on real
// hardware, or, when and only when ZORFEL_SIM names a chip, an MPSSE engine
// on the simulated bus. Tests may install a backend of their own.
#include <cstdint>

#define FTD2XX_API __attribute__((visibility("default")))

namespace ftd2xx {

using Handle = void*;
using Status = std::int32_t;

constexpr Status StatusOk = 0;
constexpr Status StatusInvalidHandle = 1;
constexpr Status StatusDeviceNotFound = 2;
constexpr Status StatusDeviceNotOpened = 3;
constexpr Status StatusIoError = 4;
constexpr Status StatusInvalidParameter = 6;

// Bit modes the adapter uses.
constexpr std::uint8_t BitModeReset = 0x00;
constexpr std::uint8_t BitModeMpsse = 0x02;

// The operations one backend carries out. Handles are the backend's own;
// the library passes them through untouched.
class FTD2XX_API Backend {
 public:
  virtual ~Backend();
  virtual Status Open(int deviceIndex, Handle* handle) = 0;
  virtual Status Close(Handle handle) = 0;
  // Delivers at most count bytes; *done tells how many arrived.
  virtual Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
  virtual Status Write(Handle handle, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) = 0;
  // The number of received bytes the driver holds for the caller.
  virtual Status GetQueueStatus(Handle handle, std::uint32_t* waiting) = 0;
  virtual Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds) = 0;
  virtual Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) = 0;
};

FTD2XX_API Status Open(int deviceIndex, Handle* handle);
FTD2XX_API Status Close(Handle handle);
FTD2XX_API Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done);
FTD2XX_API Status Write(Handle handle, const void* buffer, std::uint32_t count,
                        std::uint32_t* written);
FTD2XX_API Status GetQueueStatus(Handle handle, std::uint32_t* waiting);
FTD2XX_API Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds);
FTD2XX_API Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode);

// What went through the library since the process started or the last
// ResetCounters, whatever the backend.
struct Counters {
  std::uint64_t Writes = 0;
  std::uint64_t BytesWritten = 0;  // as the backend reported them written
  std::uint64_t Reads = 0;
  std::uint64_t BytesRead = 0;
  std::uint64_t QueuePolls = 0;
};
FTD2XX_API Counters GetCounters();
FTD2XX_API void ResetCounters();

// Routes every call to `backend` (not owned) until it is called again;
// nullptr goes back to the backend the environment selects.
FTD2XX_API void SetBackendForTesting(Backend* backend);

}  // namespace ftd2xx
