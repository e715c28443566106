// The receive buffer of the real FTDI backend, on a fake chip: the count of
// waiting bytes answers at once however slow the chip, reads wait only for
// what is missing and only within their bound, a failing chip surfaces as an
// I/O error, stopping joins the thread while the chip sits in a latency
// period, and no byte is lost, duplicated or reordered. The status-byte
// stripping of the chip's USB packets is checked on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ReceiveBuffer.h"

namespace {

using ftd2xx::ReceiveBuffer;
using ftd2xx::Status;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Generous: "at once" means far below this on any machine.
constexpr auto AtOnce = std::chrono::seconds(2);
// How long a test waits for the thread before it calls it a failure.
constexpr auto Patience = std::chrono::seconds(20);
// Long enough that no read in these tests runs into its bound by accident.
constexpr milliseconds LongBound{30000};

// A chip as the receive thread sees it. Each call delivers one piece the test
// sent, or, when none is pending, waits up to a latency period for one and
// returns 0, as a real chip's empty packet ends a transfer. A held chip does
// not answer at all until it is released (or a safety time-out passes, so
// that a faulty buffer fails a test instead of hanging it).
class FakeChip {
 public:
  static constexpr milliseconds Latency{16};

  ftd2xx::ReceiveSource Source() {
    return [this](std::uint8_t* into, std::size_t capacity) { return Receive(into, capacity); };
  }

  void Send(Bytes piece) {
    std::lock_guard<std::mutex> lock(Mutex);
    Pieces.push_back(std::move(piece));
    Changed.notify_all();
  }
  // The next call after the pending pieces fails with `code`.
  void Fail(int code) {
    std::lock_guard<std::mutex> lock(Mutex);
    Failure = code;
    Changed.notify_all();
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(Mutex);
    Held = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Held = false;
    Changed.notify_all();
  }
  // Waits until the thread has begun at least `calls` calls; true if it did.
  bool AwaitCalls(int calls) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, Patience, [&] { return Calls >= calls; });
  }
  int CallCount() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Calls;
  }
  // Calls that have begun and not yet returned.
  int Active() {
    std::lock_guard<std::mutex> lock(Mutex);
    return InCall;
  }

 private:
  int Receive(std::uint8_t* into, std::size_t capacity) {
    std::unique_lock<std::mutex> lock(Mutex);
    ++Calls;
    ++InCall;
    Changed.notify_all();
    Changed.wait_for(lock, Patience, [&] { return !Held; });
    Changed.wait_for(lock, Latency, [&] { return !Pieces.empty() || Failure != 0; });
    int result = 0;
    if (!Pieces.empty()) {
      Bytes& piece = Pieces.front();
      const std::size_t n = std::min(capacity, piece.size());
      std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), into);
      piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      if (piece.empty()) Pieces.pop_front();
      result = static_cast<int>(n);
    } else if (Failure != 0) {
      result = Failure;
    }
    --InCall;
    Changed.notify_all();
    return result;
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<Bytes> Pieces;
  int Failure = 0;
  bool Held = false;
  int Calls = 0;
  int InCall = 0;
};

// Polls the count (which never blocks) until `want` bytes wait.
bool AwaitWaiting(ReceiveBuffer& buffer, std::uint32_t want) {
  const auto deadline = steady_clock::now() + Patience;
  std::uint32_t waiting = 0;
  while (steady_clock::now() < deadline) {
    if (buffer.Waiting(&waiting) == ftd2xx::StatusOk && waiting >= want) return true;
    std::this_thread::yield();
  }
  return false;
}

Bytes Pattern(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<std::uint8_t>((i * 131u) ^ (i >> 8));
  return out;
}

TEST(Ftd2xxReceive, TheCountAnswersAtOnceWhileTheChipIsSlowAndAReadWaitsForWhatIsMissing) {
  FakeChip chip;
  ReceiveBuffer buffer(chip.Source(), LongBound);
  chip.Send({0x11, 0x22, 0x33});
  ASSERT_TRUE(AwaitWaiting(buffer, 3));

  // The thread now sits in a call the chip does not answer.
  chip.Hold();
  const int before = chip.CallCount();
  ASSERT_TRUE(chip.AwaitCalls(before + 1));
  const auto start = steady_clock::now();
  std::uint32_t waiting = 0;
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 3u);
  std::uint8_t in[8] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(buffer.Take(in, 2, &done), ftd2xx::StatusOk);
  EXPECT_EQ(done, 2u);
  EXPECT_LT(steady_clock::now() - start, AtOnce);
  EXPECT_EQ(in[0], 0x11);
  EXPECT_EQ(in[1], 0x22);

  // A read of more than waits takes what is there and waits for the rest,
  // which comes in two pieces once the chip answers again.
  std::mutex m;
  std::condition_variable cv;
  bool reading = false;
  Status status = -1;
  std::thread reader([&] {
    {
      std::lock_guard<std::mutex> lock(m);
      reading = true;
    }
    cv.notify_all();
    status = buffer.Take(in, 6, &done);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reading; });
  }
  chip.Send({0x44, 0x55});
  chip.Send({0x66, 0x77, 0x88});
  chip.Release();
  reader.join();
  EXPECT_EQ(status, ftd2xx::StatusOk);
  ASSERT_EQ(done, 6u);
  EXPECT_EQ(Bytes(in, in + 6), (Bytes{0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 0u);
}

// As a read with a time-out: what came is delivered and is no error.
TEST(Ftd2xxReceive, AReadWhoseBytesNeverComeReturnsWhatCameWhenItsBoundRunsOut) {
  FakeChip chip;
  ReceiveBuffer buffer(chip.Source(), milliseconds(30));
  chip.Send({0xA1, 0xA2});
  ASSERT_TRUE(AwaitWaiting(buffer, 2));
  std::uint8_t in[5] = {};
  std::uint32_t done = 99;
  const auto start = steady_clock::now();
  EXPECT_EQ(buffer.Take(in, 5, &done), ftd2xx::StatusOk);
  EXPECT_LT(steady_clock::now() - start, AtOnce);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(in[0], 0xA1);
  EXPECT_EQ(in[1], 0xA2);
  EXPECT_EQ(buffer.Take(in, 1, &done), ftd2xx::StatusOk);
  EXPECT_EQ(done, 0u);
}

TEST(Ftd2xxReceive, AFailingChipIsAnIoErrorOnceTheBytesBeforeItAreTaken) {
  FakeChip chip;
  ReceiveBuffer buffer(chip.Source(), LongBound);
  chip.Send({1, 2, 3});
  ASSERT_TRUE(AwaitWaiting(buffer, 3));

  // A read waiting for more learns of the failure at once, not at its bound,
  // with the bytes that came before it.
  std::uint8_t in[8] = {};
  std::uint32_t done = 0;
  Status status = -1;
  const auto start = steady_clock::now();
  std::thread reader([&] { status = buffer.Take(in, 5, &done); });
  chip.Fail(-4);
  reader.join();
  EXPECT_LT(steady_clock::now() - start, AtOnce);
  EXPECT_EQ(status, ftd2xx::StatusIoError);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{1, 2, 3}));

  // The failure stays: the thread reads no more.
  std::uint32_t waiting = 0;
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusIoError);
  EXPECT_EQ(buffer.Take(in, 1, &done), ftd2xx::StatusIoError);
  EXPECT_EQ(done, 0u);
  const int calls = chip.CallCount();
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusIoError);
  buffer.Stop();
  EXPECT_EQ(chip.CallCount(), calls);
}

TEST(Ftd2xxReceive, AFailureWithBytesStillWaitingLetsThemBeReadFirst) {
  FakeChip chip;
  ReceiveBuffer buffer(chip.Source(), LongBound);
  chip.Send({7, 8});
  chip.Fail(-1);
  std::uint32_t waiting = 0;
  const auto deadline = steady_clock::now() + Patience;
  while (buffer.Waiting(&waiting) == ftd2xx::StatusOk && steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusIoError);
  std::uint8_t in[2] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(buffer.Take(in, 2, &done), ftd2xx::StatusOk);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(Bytes(in, in + 2), (Bytes{7, 8}));
}

TEST(Ftd2xxReceive, StoppingJoinsTheThreadWhileTheChipWaitsOutItsLatency) {
  {
    FakeChip chip;
    ReceiveBuffer buffer(chip.Source(), LongBound);
    chip.Send({5, 6});
    ASSERT_TRUE(AwaitWaiting(buffer, 2));
    const int before = chip.CallCount();
    ASSERT_TRUE(chip.AwaitCalls(before + 1));
    const auto start = steady_clock::now();
    buffer.Stop();
    EXPECT_LT(steady_clock::now() - start, AtOnce);
    EXPECT_EQ(chip.Active(), 0);
    const int calls = chip.CallCount();
    // What came before the stop can still be taken, and a read of more
    // returns at once: nothing more can come.
    std::uint8_t in[4] = {};
    std::uint32_t done = 0;
    EXPECT_EQ(buffer.Take(in, 4, &done), ftd2xx::StatusOk);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(Bytes(in, in + 2), (Bytes{5, 6}));
    EXPECT_LT(steady_clock::now() - start, AtOnce);
    chip.Send({9});
    buffer.Stop();  // twice is harmless
    EXPECT_EQ(chip.CallCount(), calls);
  }
  {
    // A thread that stopped reading because the buffer is full stops too.
    FakeChip chip;
    ReceiveBuffer buffer(chip.Source(), LongBound, ReceiveBuffer::ChunkSize);
    chip.Send(Pattern(ReceiveBuffer::ChunkSize));
    chip.Send(Pattern(10));
    ASSERT_TRUE(AwaitWaiting(buffer, ReceiveBuffer::ChunkSize));
    const auto start = steady_clock::now();
    buffer.Stop();
    EXPECT_LT(steady_clock::now() - start, AtOnce);
    std::uint32_t waiting = 0;
    EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusOk);
    EXPECT_EQ(waiting, ReceiveBuffer::ChunkSize);
  }
}

// A long stream in pieces of every size, against a buffer smaller than the
// stream so that the thread repeatedly waits for room: every byte comes out
// once, in order, and the buffer never holds more than its capacity.
TEST(Ftd2xxReceive, ALongStreamComesOutWholeAndInOrder) {
  constexpr std::size_t Capacity = 2 * ReceiveBuffer::ChunkSize;
  constexpr std::size_t Total = 300000;
  const Bytes sent = Pattern(Total);
  FakeChip chip;
  ReceiveBuffer buffer(chip.Source(), LongBound, Capacity);

  std::thread sender([&] {
    std::uint32_t seed = 12345;
    std::size_t at = 0;
    while (at < Total) {
      seed = seed * 1103515245u + 12345u;
      std::size_t piece = (seed >> 8) % 1500;
      if (seed % 17 == 0) piece = ReceiveBuffer::ChunkSize;  // a full transfer
      piece = std::min(piece, Total - at);
      chip.Send(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                      sent.begin() + static_cast<std::ptrdiff_t>(at + piece)));
      at += piece;
      if (seed % 5 == 0) std::this_thread::yield();
    }
  });

  Bytes received;
  received.reserve(Total);
  std::vector<std::uint8_t> area(3 * ReceiveBuffer::ChunkSize);
  std::uint32_t seed = 777;
  bool overfull = false;
  Status failed = ftd2xx::StatusOk;
  const auto deadline = steady_clock::now() + Patience;
  while (received.size() < Total && steady_clock::now() < deadline) {
    std::uint32_t waiting = 0;
    const Status s = buffer.Waiting(&waiting);
    if (s != ftd2xx::StatusOk) failed = s;
    if (waiting > Capacity) overfull = true;
    seed = seed * 1103515245u + 12345u;
    // Mostly what waits, as the adapter reads; sometimes more, which waits.
    std::size_t want = (seed >> 9) % 3 == 0 ? (seed >> 12) % area.size() : waiting;
    want = std::min({want, area.size(), Total - received.size()});
    std::uint32_t done = 0;
    const Status t = buffer.Take(area.data(), static_cast<std::uint32_t>(want), &done);
    if (t != ftd2xx::StatusOk) failed = t;
    received.insert(received.end(), area.begin(), area.begin() + done);
  }
  sender.join();
  EXPECT_EQ(failed, ftd2xx::StatusOk);
  EXPECT_FALSE(overfull);
  ASSERT_EQ(received.size(), Total);
  EXPECT_TRUE(received == sent);
  std::uint32_t waiting = 0;
  EXPECT_EQ(buffer.Waiting(&waiting), ftd2xx::StatusOk);
  EXPECT_EQ(waiting, 0u);
}

// The chip opens every USB packet with two modem-status bytes; only what
// follows them is data.
TEST(Ftd2xxReceive, ModemStatusBytesAreStrippedFromEveryPacket) {
  struct Case {
    const char* name;
    std::size_t length;  // bytes of packets received
    std::size_t packetSize;
    std::size_t capacity;
    Bytes expected;  // positions in the packets whose bytes are data
  };
  auto positions = [](std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    Bytes out;
    for (auto [from, to] : ranges)
      for (std::size_t i = from; i < to; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
  };
  const Case cases[] = {
      {"nothing", 0, 64, 4096, {}},
      {"status only", 2, 64, 4096, {}},
      {"one short packet", 5, 64, 4096, positions({{2, 5}})},
      {"one full packet", 64, 64, 4096, positions({{2, 64}})},
      {"two full and a short one", 64 * 2 + 7, 64, 4096,
       positions({{2, 64}, {66, 128}, {130, 135}})},
      {"a full packet and a status-only one", 66, 64, 4096, positions({{2, 64}})},
      {"high-speed packets", 512 + 3, 512, 4096, positions({{2, 512}, {514, 515}})},
      {"more data than room", 64 * 2, 64, 70, positions({{2, 64}, {66, 74}})},
      {"no room for data in a packet", 10, 2, 4096, {}},
  };
  std::vector<std::uint8_t> packets(4096);
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(4096, 0xEE);
    const std::size_t n =
        ftd2xx::StripModemStatus(packets.data(), c.length, c.packetSize, out.data(), c.capacity);
    ASSERT_EQ(n, c.expected.size()) << c.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.expected)
        << c.name;
    EXPECT_EQ(out[n], 0xEE) << c.name << ": wrote past the data";
  }
}

}  // namespace
