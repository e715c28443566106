#include "Ftd2xx.h"

#include "Ftd2xxBackends.h"

namespace ftd2xx {
namespace {

Backend* TestBackend = nullptr;
Counters Totals;

// The simulation is chosen only when the environment asks for it; a real
// backend that finds no chip behaves as an absent board and never falls
// back to the simulation.
Backend& Current() {
  if (TestBackend != nullptr) return *TestBackend;
  if (Backend* simulated = SimulatedBackendInstance()) return *simulated;
  return LibftdiBackendInstance();
}

}  // namespace

Backend::~Backend() = default;

Status Open(int deviceIndex, Handle* handle) { return Current().Open(deviceIndex, handle); }
Status Close(Handle handle) { return Current().Close(handle); }
Status Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t n = 0;
  const Status status = Current().Read(handle, buffer, count, &n);
  ++Totals.Reads;
  Totals.BytesRead += n;
  if (done != nullptr) *done = n;
  return status;
}
Status Write(Handle handle, const void* buffer, std::uint32_t count, std::uint32_t* written) {
  std::uint32_t n = 0;
  const Status status = Current().Write(handle, buffer, count, &n);
  ++Totals.Writes;
  Totals.BytesWritten += n;
  if (written != nullptr) *written = n;
  return status;
}
Status GetQueueStatus(Handle handle, std::uint32_t* waiting) {
  ++Totals.QueuePolls;
  return Current().GetQueueStatus(handle, waiting);
}
Status SetLatencyTimer(Handle handle, std::uint8_t milliseconds) {
  return Current().SetLatencyTimer(handle, milliseconds);
}
Status SetBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) {
  return Current().SetBitMode(handle, mask, mode);
}

Counters GetCounters() { return Totals; }
void ResetCounters() { Totals = Counters{}; }

void SetBackendForTesting(Backend* backend) { TestBackend = backend; }

}  // namespace ftd2xx
