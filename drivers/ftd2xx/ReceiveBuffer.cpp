/*
 * A reader thread runs Run, calling the source without the lock and appending what it delivers to
 * Bytes under Mutex. Waiting and Take read Bytes under the same mutex. Room wakes the thread when
 * space frees or a stop is asked, and Arrived wakes a waiting Take when bytes come or the thread
 * ends. StripModemStatus turns one bulk read into bare data bytes.
 */
#include "ReceiveBuffer.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace ftd2xx {

// Capacity is raised to at least ChunkSize so the room check in Run can always pass once Bytes
// empties; a capacity of 100 becomes 4096.
ReceiveBuffer::ReceiveBuffer(ReceiveSource source, std::chrono::milliseconds readBound,
                             std::size_t capacity)
    : Source(std::move(source)),
      ReadBound(readBound),
      Capacity(std::max(capacity, ChunkSize)),
      Reader([this] { Run(); }) {}

ReceiveBuffer::~ReceiveBuffer() { Stop(); }

void ReceiveBuffer::Stop() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Room.notify_all();
  if (Reader.joinable()) Reader.join();
}

void ReceiveBuffer::Clear() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Bytes.clear();
  }
  Room.notify_all();
}

void ReceiveBuffer::Run() {
  std::vector<std::uint8_t> chunk(ChunkSize);
  std::unique_lock<std::mutex> lock(Mutex);
  while (!Stopping) {
    // Reading only when a whole chunk fits keeps Bytes within Capacity. The continue re-checks
    // Stopping after each wake.
    if (Bytes.size() + ChunkSize > Capacity) {
      Room.wait(lock, [this] { return Stopping || Bytes.size() + ChunkSize <= Capacity; });
      continue;
    }
    // The source may take a latency period; callers must not wait on it.
    lock.unlock();
    const int got = Source(chunk.data(), chunk.size());
    lock.lock();
    // A failure ends the thread for good; Failure stays set, so Waiting reports an I/O error from
    // then on.
    if (got < 0) {
      Failure = got;
      break;
    }
    if (got > 0) {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(got), chunk.size());
      Bytes.insert(Bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      Arrived.notify_all();
    }
  }
  Ended = true;
  Arrived.notify_all();
}

Status ReceiveBuffer::Waiting(std::uint32_t* waiting) {
  std::lock_guard<std::mutex> lock(Mutex);
  if (Failure != 0) return StatusIoError;
  *waiting = static_cast<std::uint32_t>(
      std::min<std::size_t>(Bytes.size(), std::numeric_limits<std::uint32_t>::max()));
  return StatusOk;
}

std::uint32_t ReceiveBuffer::TakeLocked(std::uint8_t* out, std::uint32_t count) {
  const std::size_t n = std::min<std::size_t>(count, Bytes.size());
  if (n == 0) return 0;
  const auto end = Bytes.begin() + static_cast<std::ptrdiff_t>(n);
  std::copy(Bytes.begin(), end, out);
  Bytes.erase(Bytes.begin(), end);
  Room.notify_all();
  return static_cast<std::uint32_t>(n);
}

Status ReceiveBuffer::Take(void* buffer, std::uint32_t count, std::uint32_t* done) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto deadline = std::chrono::steady_clock::now() + ReadBound;
  std::unique_lock<std::mutex> lock(Mutex);
  std::uint32_t n = 0;
  // Bytes are handed over as they come, so a read larger than the buffer's
  // capacity still makes room for the rest.
  for (;;) {
    n += TakeLocked(out + n, count - n);
    if (n == count || Ended) break;
    // At the deadline with nothing new, wait_until returns false and Take returns the partial
    // count.
    if (!Arrived.wait_until(lock, deadline, [this] { return !Bytes.empty() || Ended; })) break;
  }
  *done = n;
  // A short read is an error only when the source failed; a bound that runs out is not.
  return n < count && Failure != 0 ? StatusIoError : StatusOk;
}

std::size_t StripModemStatus(const std::uint8_t* packets, std::size_t length,
                             std::size_t packetSize, std::uint8_t* into, std::size_t capacity) {
  constexpr std::size_t StatusBytes = 2;
  if (packetSize <= StatusBytes) return 0;
  std::size_t n = 0;
  // With packetSize 64 and length 130, the packets at 0 and 64 give 62 data bytes each, and the
  // 2-byte packet at 128 is skipped: 124 in all.
  for (std::size_t at = 0; at < length && n < capacity; at += packetSize) {
    const std::size_t packet = std::min(packetSize, length - at);
    if (packet <= StatusBytes) continue;
    const std::size_t data = std::min(packet - StatusBytes, capacity - n);
    std::copy(packets + at + StatusBytes, packets + at + StatusBytes + data, into + n);
    n += data;
  }
  return n;
}

}  // namespace ftd2xx
