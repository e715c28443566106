#pragma once
// The receive side of a real FTDI chip as the driver library keeps it. A
// thread of its own moves what the chip sends into a buffer, so that asking
// how many received bytes wait answers at once from that buffer, and a read
// takes from it, waiting a bounded time only for bytes still on their way.
//
// The thread reads through a source it is handed, so nothing here knows of
// USB; the libftdi backend hands it one bulk read from the chip.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Ftd2xx.h"

namespace ftd2xx {

// Puts at most `capacity` received bytes into `into` and returns how many,
// 0 when none came, or a negative code when the device failed. It must come
// back within a bounded time (a real chip answers every latency period even
// when it has nothing to say), since that time bounds how long stopping the
// receive buffer takes.
using ReceiveSource = std::function<int(std::uint8_t* into, std::size_t capacity)>;

class ReceiveBuffer {
 public:
  // What one call of the source may deliver.
  static constexpr std::size_t ChunkSize = 4096;
  // The thread stops reading while this much waits unread, so a chip that
  // keeps sending is held back by USB flow control instead of filling memory.
  static constexpr std::size_t DefaultCapacity = 1024 * 1024;

  // Starts the thread. A read that asks for more than waits gives the rest
  // `readBound` to arrive.
  ReceiveBuffer(ReceiveSource source, std::chrono::milliseconds readBound,
                std::size_t capacity = DefaultCapacity);
  ~ReceiveBuffer();
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // The number of bytes waiting, at once. Once the source has failed this is
  // an I/O error, from then on.
  Status Waiting(std::uint32_t* waiting);
  // Takes up to `count` bytes in the order they came, waiting up to the read
  // bound for as many as are missing; *done tells how many were taken. Fewer
  // than asked is no error when the bound runs out, as with a read time-out;
  // it is an I/O error when the source failed before they came.
  Status Take(void* buffer, std::uint32_t count, std::uint32_t* done);
  // Ends the thread: it leaves as soon as the source call it is in returns.
  // What was received stays to be taken.
  void Stop();
  // Drops every byte that waits, as when the chip's buffers are purged. What
  // the thread is reading at that moment still lands afterwards.
  void Clear();

 private:
  void Run();
  std::uint32_t TakeLocked(std::uint8_t* out, std::uint32_t count);

  ReceiveSource Source;
  const std::chrono::milliseconds ReadBound;
  const std::size_t Capacity;

  std::mutex Mutex;
  std::condition_variable Arrived;  // bytes came, or the thread ended
  std::condition_variable Room;     // bytes were taken, or a stop was asked
  std::deque<std::uint8_t> Bytes;
  int Failure = 0;  // the source's code once it failed
  bool Stopping = false;
  bool Ended = false;  // the thread reads no more

  std::thread Reader;  // last: it starts once everything above is set up
};

// One bulk read from an FTDI chip comes as USB packets of `packetSize` bytes
// (the last one maybe shorter), each opening with two modem-status bytes.
// Copies the data bytes of `length` bytes of packets into `into` (at most
// `capacity`) and returns their number.
std::size_t StripModemStatus(const std::uint8_t* packets, std::size_t length,
                             std::size_t packetSize, std::uint8_t* into, std::size_t capacity);

}  // namespace ftd2xx
