// The FTDI adapter against a recording driver backend: every byte of the
// command streams, the receive-queue handling, the acknowledge read back and
// the failure paths; and against a simulated MPSSE engine, the lines it
// moves.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "Clock.h"
#include "Ftd2xx.h"
#include "Ftdiiic.h"
#include "I2cBus.h"
#include "I2cLineBus.h"
#include "Mpsse.h"
#include "RegisterTarget.h"
#include "Winapi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// "4x(80 03 13) 13 07 94": hex bytes, with Nx( ... ) repeating a group.
Bytes Stream(const std::string& text) {
  Bytes out;
  std::size_t i = 0;
  std::vector<std::pair<std::size_t, int>> groups;  // start in out, repeat count
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
    } else if (c == ')') {
      auto [start, times] = groups.back();
      groups.pop_back();
      Bytes group(out.begin() + static_cast<long>(start), out.end());
      for (int k = 1; k < times; ++k) out.insert(out.end(), group.begin(), group.end());
      ++i;
    } else {
      std::size_t x = text.find_first_of("x(", i);
      if (x != std::string::npos && text[x] == 'x' && x + 1 < text.size() && text[x + 1] == '(' &&
          text.find(' ', i) > x) {
        groups.emplace_back(out.size(), std::stoi(text.substr(i, x - i)));
        i = x + 2;
      } else {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
      }
    }
  }
  return out;
}

class TRecordingFtdi : public ftd2xx::Backend {
 public:
  ftd2xx::Status Open(int index, ftd2xx::Handle* handle) override {
    Calls.push_back("open " + std::to_string(index));
    *handle = OpenStatus == 0 ? &Device : nullptr;
    return OpenStatus;
  }
  ftd2xx::Status Close(ftd2xx::Handle handle) override {
    Calls.push_back(handle == &Device ? "close" : "close ?");
    return 0;
  }
  ftd2xx::Status Read(ftd2xx::Handle, void* buffer, std::uint32_t count,
                      std::uint32_t* done) override {
    Calls.push_back("read " + std::to_string(count));
    if (ReadStatus != 0) return ReadStatus;
    std::uint32_t n = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (; n < count && !Rx.empty(); ++n) {
      out[n] = Rx.front();
      Rx.pop_front();
    }
    *done = n;
    return 0;
  }
  ftd2xx::Status Write(ftd2xx::Handle, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
    Calls.push_back("write " + std::to_string(count));
    WriteTicks.push_back(ReadTimeStampCounter());
    auto* in = static_cast<const std::uint8_t*>(buffer);
    Writes.emplace_back(in, in + count);
    Rx.insert(Rx.end(), Answer.begin(), Answer.end());
    Answer.clear();
    *written = count - ShortBy;
    return WriteStatus;
  }
  ftd2xx::Status GetQueueStatus(ftd2xx::Handle, std::uint32_t* waiting) override {
    ++QueueStatusCalls;
    PollTicks.push_back(ReadTimeStampCounter());
    *waiting = static_cast<std::uint32_t>(Rx.size()) + PhantomWaiting;
    return QueueStatus;
  }
  ftd2xx::Status SetLatencyTimer(ftd2xx::Handle, std::uint8_t ms) override {
    Calls.push_back("latency " + std::to_string(ms));
    return 0;
  }
  ftd2xx::Status SetBitMode(ftd2xx::Handle, std::uint8_t mask, std::uint8_t mode) override {
    Calls.push_back("bitmode " + std::to_string(mask) + " " + std::to_string(mode));
    return 0;
  }

  int Device = 0;
  std::vector<std::string> Calls;  // every call but the queue polls
  std::vector<Bytes> Writes;
  std::deque<std::uint8_t> Rx;  // what the chip has sent
  Bytes Answer;                 // arrives with the next write
  ftd2xx::Status OpenStatus = 0;
  ftd2xx::Status ReadStatus = 0;
  ftd2xx::Status WriteStatus = 0;
  ftd2xx::Status QueueStatus = 0;
  std::uint32_t ShortBy = 0;
  std::uint32_t PhantomWaiting = 0;  // reported waiting but never delivered
  int QueueStatusCalls = 0;
  std::vector<std::int64_t> WriteTicks;  // time-stamp counter at each write
  std::vector<std::int64_t> PollTicks;   // and at each queue poll
};

// The address's ninth clock samples the data input (33 00 FF); the chip
// answers it with one byte, bit 0 low for an acknowledge.
const char* const StartTo94 = "4x(80 03 13) 3x(80 01 13) 4x(80 00 13) 13 07 94 33 00 FF";
const char* const Stop = "5x(80 00 13) 4x(80 01 13) 6x(80 03 13)";

class FtdiAdapter : public ::testing::Test {
 protected:
  void SetUp() override { ftd2xx::SetBackendForTesting(&Driver); }
  void TearDown() override {
    Adapter.reset();
    ftd2xx::SetBackendForTesting(nullptr);
  }
  // Builds the adapter and forgets what its open sequence did.
  TFtdiIIC_Base& Open() {
    Adapter = std::make_unique<TFtdiIIC_Base>();
    // The busy-waits spin on the time-stamp counter; a zero rate makes them
    // instant without changing what is polled or read.
    Adapter->TicksPerMicrosecond = 0;
    Driver.Calls.clear();
    Driver.Writes.clear();
    Driver.QueueStatusCalls = 0;
    return *Adapter;
  }

  ScopedFakeClock Clock;
  TRecordingFtdi Driver;
  std::unique_ptr<TFtdiIIC_Base> Adapter;
};

TEST_F(FtdiAdapter, OpenDrainsTheQueueThenSendsTheTenByteSetUp) {
  Driver.Rx = {0xFA, 0xAA, 0x01};  // left over from an earlier owner
  Adapter = std::make_unique<TFtdiIIC_Base>();
  const std::vector<std::string> expected = {"open 0",      "latency 16", "bitmode 0 0",
                                             "bitmode 0 2", "read 3",     "write 10"};
  EXPECT_EQ(Driver.Calls, expected);
  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(sim::Hex(Driver.Writes[0]), "80 03 13 82 0F 0F 86 0E 00 85");
  EXPECT_TRUE(Driver.Rx.empty());
  EXPECT_TRUE(Adapter->Ready);
  EXPECT_TRUE(Adapter->Available);
  EXPECT_EQ(Adapter->BoardKind, bkFtdi);
  EXPECT_EQ(Adapter->Delay, 3);
  EXPECT_EQ(Adapter->Pins, 3);
  EXPECT_EQ(Adapter->Directions, 0x13);
  EXPECT_EQ(Adapter->Count, 0);
  EXPECT_EQ(Clock->SleptMs(), 100u);
  Adapter.reset();
  EXPECT_EQ(Driver.Calls.back(), "close");
}

TEST_F(FtdiAdapter, OpenStaysReadyWhenTheSetUpWriteFailsOrTooMuchWaits) {
  // More than the purge area waits: nothing is read; the short set-up write
  // would clear Ready, but the successful open decides.
  Driver.PhantomWaiting = 70000;
  Driver.ShortBy = 1;
  Driver.WriteStatus = ftd2xx::StatusIoError;
  Adapter = std::make_unique<TFtdiIIC_Base>();
  for (const std::string& call : Driver.Calls) EXPECT_NE(call.rfind("read", 0), 0u) << call;
  EXPECT_TRUE(Adapter->Ready);
  EXPECT_EQ(Adapter->LastStatus, ftd2xx::StatusIoError);
}

TEST_F(FtdiAdapter, NoDeviceLeavesItAvailableButNotReadyAndRefusingEverything) {
  Driver.OpenStatus = ftd2xx::StatusDeviceNotFound;
  Adapter = std::make_unique<TFtdiIIC_Base>();
  EXPECT_FALSE(Adapter->Ready);
  EXPECT_TRUE(Adapter->Available);
  EXPECT_EQ(Adapter->LastStatus, ftd2xx::StatusDeviceNotFound);
  EXPECT_EQ(Driver.Calls, std::vector<std::string>{"open 0"});

  std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(Adapter->IICWrite(0x94, 1, data));
  EXPECT_FALSE(Adapter->IICRead(0x95, 4, data));
  Adapter->SetDelay(20);
  EXPECT_EQ(Adapter->Delay, 20);
  EXPECT_EQ(Adapter->Count, 0);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(Driver.Calls, std::vector<std::string>{"open 0"});
  EXPECT_EQ(Driver.QueueStatusCalls, 0);
  Adapter.reset();
  EXPECT_EQ(Driver.Calls, std::vector<std::string>{"open 0"});  // nothing to close
}

struct WriteCase {
  const char* Name;
  int Divisor;  // 0: none pending
  Bytes Data;
  std::string Expected;
};

// The stream ends in a send-immediate, so the acknowledge comes back at once
// instead of after the latency timer.
TEST_F(FtdiAdapter, WriteSendsTheWholeTransactionInOneWriteAndReadsTheAcknowledge) {
  const std::vector<WriteCase> cases = {
      {"one byte", 0, {0x5A}, std::string(StartTo94) + " 13 07 5A 13 00 FF " + Stop + " 87"},
      {"three bytes",
       0,
       {0x90, 0x40, 0x00},
       std::string(StartTo94) + " 13 07 90 13 00 FF 13 07 40 13 00 FF 13 07 00 13 00 FF " + Stop +
           " 87"},
      {"pending divisor",
       200,
       {0x5A},
       std::string("86 C8 00 ") + StartTo94 + " 13 07 5A 13 00 FF " + Stop + " 87"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtdiIIC_Base& a = Open();
    if (c.Divisor != 0) a.SetDelay(c.Divisor);
    Driver.Rx = {0x00};      // stale: drained before the transaction
    Driver.Answer = {0xFE};  // only bit 0 is the acknowledge
    EXPECT_TRUE(a.IICWrite(0x94, static_cast<int>(c.Data.size()), c.Data.data()));
    ASSERT_EQ(Driver.Writes.size(), 1u);
    EXPECT_EQ(sim::Hex(Driver.Writes[0]), sim::Hex(Stream(c.Expected)));
    EXPECT_EQ(Driver.Writes[0].size(), (c.Divisor ? 88u : 85u) + 6 * c.Data.size());
    const std::vector<std::string> calls = {
        "read 1", "write " + std::to_string(Driver.Writes[0].size()), "read 1"};
    EXPECT_EQ(Driver.Calls, calls);
    EXPECT_EQ(a.Count, 0);
    EXPECT_EQ(a.Pins, 3);
  }
  EXPECT_EQ(Stream(std::string(StartTo94) + " 13 07 5A 13 00 FF " + Stop + " 87").size(), 91u);
}

// Nobody took the address: the stream and the lines are the same, the
// write fails. So does one whose acknowledge never came back.
TEST_F(FtdiAdapter, WriteFailsWhenTheAddressIsNotAcknowledged) {
  TFtdiIIC_Base& a = Open();
  std::uint8_t b = 0x5A;
  Driver.Answer = {0x01};
  EXPECT_FALSE(a.IICWrite(0x94, 1, &b));
  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(sim::Hex(Driver.Writes[0]),
            sim::Hex(Stream(std::string(StartTo94) + " 13 07 5A 13 00 FF " + Stop + " 87")));
  EXPECT_TRUE(a.Ready);

  Driver.Answer = {0x00};
  EXPECT_TRUE(a.IICWrite(0x94, 1, &b));
}

// A write's acknowledge comes once its whole stream is on the wires, which
// takes longer the more bytes it carries and the slower the clock: the
// adapter polls for it at least that long, 10 microseconds a poll, and never
// less than a read would.
TEST_F(FtdiAdapter, WriteWaitsForItsAcknowledgeAsLongAsItsStreamTakes) {
  const std::vector<std::uint8_t> page(257, 0x5A);
  struct {
    int Divisor;
    int Length;
    int WireMicros;  // nine SCL periods of (divisor + 1) / 6 us per byte
  } cases[] = {{14, 1, 9 * 2 * 15 / 6}, {14, 257, 9 * 258 * 15 / 6}, {200, 257, 9 * 258 * 201 / 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + " bytes at divisor " + std::to_string(c.Divisor));
    TFtdiIIC_Base& a = Open();
    a.SetDelay(c.Divisor);
    EXPECT_FALSE(a.IICWrite(0x94, c.Length, page.data()));  // no answer ever
    EXPECT_GE(Driver.QueueStatusCalls - 1, std::max(2000, c.WireMicros / 10));
    EXPECT_TRUE(a.Ready);
  }
}

TEST_F(FtdiAdapter, ReadClocksEachByteInAndDeliversTheAnswer) {
  const std::string expected = std::string(
                                   "4x(80 03 13) 3x(80 01 13) 4x(80 00 13) 13 07 95 33 00 FF "
                                   "80 02 13 80 02 13 22 07 87 13 00 00 "
                                   "80 02 13 80 02 13 22 07 87 13 00 FF ") +
                               Stop;
  for (std::uint8_t address : {0x95, 0x94}) {  // bit 0 is set by the adapter
    SCOPED_TRACE(address);
    TFtdiIIC_Base& a = Open();
    Driver.Rx = {0x11, 0x22, 0x33};      // stale: drained before the transaction
    Driver.Answer = {0x00, 0xC3, 0x3C};  // the acknowledge, then the bytes
    std::uint8_t data[2] = {0, 0};
    EXPECT_TRUE(a.IICRead(address, 2, data));
    const std::vector<std::string> calls = {"read 3", "write 108", "read 3"};
    EXPECT_EQ(Driver.Calls, calls);
    EXPECT_EQ(sim::Hex(Driver.Writes[0]), sim::Hex(Stream(expected)));
    EXPECT_EQ(data[0], 0xC3);
    EXPECT_EQ(data[1], 0x3C);
  }
}

// Nobody took the address: the bytes clocked in are the released line. They
// are delivered as they came, and the read fails.
TEST_F(FtdiAdapter, ReadFailsWhenTheAddressIsNotAcknowledged) {
  TFtdiIIC_Base& a = Open();
  Driver.Answer = {0x01, 0xFF, 0xFF};
  std::uint8_t data[2] = {0, 0};
  EXPECT_FALSE(a.IICRead(0x97, 2, data));
  EXPECT_EQ(sim::Hex(Bytes(data, data + 2)), "FF FF");
  EXPECT_TRUE(a.Ready);
}

TEST_F(FtdiAdapter, ReadDeliversTheLastBytesWhenMoreArrive) {
  for (std::size_t extra : {1u, 600u, 1500u}) {  // also more than the receive area holds
    SCOPED_TRACE(extra);
    TFtdiIIC_Base& a = Open();
    Driver.Answer.assign(extra, 0xEE);
    for (std::uint8_t b : {0, 1, 2, 3, 4, 5}) Driver.Answer.push_back(b);
    std::uint8_t data[6] = {0, 0, 0, 0, 0, 0x77};
    EXPECT_TRUE(a.IICRead(0x97, 5, data));
    EXPECT_EQ(sim::Hex(Bytes(data, data + 6)), "01 02 03 04 05 77");
    EXPECT_TRUE(Driver.Rx.empty());
  }
  // A large stale backlog is drained without overrunning anything either.
  TFtdiIIC_Base& a = Open();
  Driver.Rx.assign(2000, 0xAB);
  Driver.Answer = {0x00, 0x42};
  std::uint8_t one = 0;
  EXPECT_TRUE(a.IICRead(0x95, 1, &one));
  EXPECT_EQ(one, 0x42);
}

// A read that delivers nothing must not pass the caller's old buffer off as
// the target's answer.
TEST_F(FtdiAdapter, ReadWithoutAnAnswerFailsAndLeavesTheBufferAlone) {
  TFtdiIIC_Base& a = Open();
  std::uint8_t data[3] = {7, 8, 9};
  EXPECT_FALSE(a.IICRead(0x95, 3, data));
  EXPECT_EQ(sim::Hex(Bytes(data, data + 3)), "07 08 09");
  // One poll to drain before, then the 2000 polls of the answer's wait.
  EXPECT_EQ(Driver.QueueStatusCalls, 2001);

  // Too few bytes is no answer either: the acknowledge and two of three.
  Driver.Answer = {0x00, 0x55, 0x56};
  Driver.QueueStatusCalls = 0;
  EXPECT_FALSE(a.IICRead(0x95, 3, data));
  EXPECT_EQ(sim::Hex(Bytes(data, data + 3)), "07 08 09");
  EXPECT_EQ(Driver.QueueStatusCalls, 2001);
  EXPECT_TRUE(a.Ready);
}

TEST_F(FtdiAdapter, DriverFailuresDuringAReadLeaveTheBufferAlone) {
  {
    TFtdiIIC_Base& a = Open();
    Driver.Answer = {0x00, 0x40};
    Driver.QueueStatus = ftd2xx::StatusIoError;
    std::uint8_t b = 0x99;
    EXPECT_FALSE(a.IICRead(0x95, 1, &b));
    EXPECT_EQ(b, 0x99);
    EXPECT_EQ(a.LastStatus, ftd2xx::StatusIoError);
    EXPECT_TRUE(a.Ready);
  }
  Driver.QueueStatus = 0;
  {
    TFtdiIIC_Base& a = Open();
    Driver.Answer = {0x00, 0x40};
    Driver.ReadStatus = ftd2xx::StatusIoError;
    std::uint8_t b = 0x99;
    EXPECT_FALSE(a.IICRead(0x95, 1, &b));
    EXPECT_EQ(b, 0x99);
  }
  Driver.ReadStatus = 0;
  {
    // The answer came, but the stream that asked for it failed to go out:
    // nothing vouches for those bytes.
    TFtdiIIC_Base& a = Open();
    Driver.Answer = {0x00, 0x40};
    Driver.WriteStatus = ftd2xx::StatusIoError;
    std::uint8_t b = 0x99;
    EXPECT_FALSE(a.IICRead(0x95, 1, &b));
    EXPECT_TRUE(a.Ready);
  }
}

// The waits run on the calibrated time-stamp counter: 100 x Delay
// microseconds before the queue is first asked, then 10 microseconds before
// every poll. Only lower bounds are checked; the thread may be preempted.
TEST_F(FtdiAdapter, ReadWaitsForItsAnswerOnTheTimeStampCounter) {
  Adapter = std::make_unique<TFtdiIIC_Base>();
  TFtdiIIC_Base& a = *Adapter;
  ASSERT_GT(a.TicksPerMicrosecond, 0);
  const std::int64_t us = a.TicksPerMicrosecond;
  for (int divisor : {3, 14}) {
    SCOPED_TRACE(divisor);
    if (divisor != 3) a.SetDelay(divisor);
    Driver.WriteTicks.clear();
    Driver.PollTicks.clear();
    const std::int64_t start = ReadTimeStampCounter();
    std::uint8_t b = 0;
    EXPECT_FALSE(a.IICRead(0x95, 1, &b));  // no answer: all 2000 polls
    ASSERT_EQ(Driver.WriteTicks.size(), 1u);
    ASSERT_EQ(Driver.PollTicks.size(), 2001u);
    const std::int64_t answerWait = (100 * divisor + 10) * us;
    EXPECT_GE(Driver.PollTicks[0] - start, answerWait) << "the drain before the transaction";
    EXPECT_GE(Driver.PollTicks[1] - Driver.WriteTicks[0], answerWait);
    for (std::size_t i = 2; i < Driver.PollTicks.size(); ++i)
      ASSERT_GE(Driver.PollTicks[i] - Driver.PollTicks[i - 1], 10 * us) << "poll " << i;
  }
}

TEST_F(FtdiAdapter, ZeroLengthTransfersSendAndDrainNothing) {
  TFtdiIIC_Base& a = Open();
  Driver.Rx = {0x01};
  std::uint8_t b = 0x5A;
  EXPECT_TRUE(a.IICWrite(0x94, 0, &b));
  EXPECT_TRUE(a.IICRead(0x95, 0, &b));
  EXPECT_EQ(b, 0x5A);
  EXPECT_TRUE(Driver.Calls.empty());
  EXPECT_EQ(Driver.QueueStatusCalls, 0);
  EXPECT_EQ(Driver.Rx.size(), 1u);
}

TEST_F(FtdiAdapter, RequestsBeyondTheBuffersAreRefusedUntouched) {
  TFtdiIIC_Base& a = Open();
  a.SetDelay(30);  // the pending divisor must survive a refusal
  std::vector<std::uint8_t> big(TFtdiIIC_Base::MaxWriteLength + 1, 0x5A);
  EXPECT_FALSE(a.IICWrite(0x94, TFtdiIIC_Base::MaxWriteLength + 1, big.data()));
  EXPECT_FALSE(a.IICWrite(0x94, -1, big.data()));
  std::vector<std::uint8_t> in(TFtdiIIC_Base::MaxReadLength + 1, 0x77);
  EXPECT_FALSE(a.IICRead(0x95, TFtdiIIC_Base::MaxReadLength + 1, in.data()));
  EXPECT_FALSE(a.IICRead(0x95, -5, in.data()));
  EXPECT_TRUE(Driver.Calls.empty());
  EXPECT_EQ(Driver.QueueStatusCalls, 0);
  EXPECT_EQ(in, std::vector<std::uint8_t>(in.size(), 0x77));
  EXPECT_EQ(sim::Hex(Bytes(a.Buffer.get(), a.Buffer.get() + a.Count)), "86 1E 00");

  // The largest requests fit: the write fills the whole buffer, its
  // closing send-immediate in the last byte.
  Driver.Answer = {0x00};
  EXPECT_TRUE(a.IICWrite(0x94, TFtdiIIC_Base::MaxWriteLength, big.data()));
  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(Driver.Writes[0].size(), static_cast<std::size_t>(TFtdiIIC_Base::BufferSize));
  EXPECT_EQ(sim::Hex(Bytes(Driver.Writes[0].end() - 46, Driver.Writes[0].end())),
            sim::Hex(Stream(std::string(Stop) + " 87")));
  Driver.Answer.assign(TFtdiIIC_Base::MaxReadLength + 1, 0x3C);
  Driver.Answer[0] = 0x00;
  EXPECT_TRUE(a.IICRead(0x95, TFtdiIIC_Base::MaxReadLength, in.data()));
  EXPECT_EQ(Driver.Writes[1].size(), 84u + 12u * TFtdiIIC_Base::MaxReadLength);
  EXPECT_EQ(in[TFtdiIIC_Base::MaxReadLength - 1], 0x3C);
  EXPECT_EQ(in[TFtdiIIC_Base::MaxReadLength], 0x77);
}

TEST_F(FtdiAdapter, SetDelayBoundsTheDivisorAndQueuesOnlyTheLast) {
  const std::vector<std::pair<int, int>> bounds = {{3, 14}, {-5, 14}, {14, 14}, {200, 200}};
  TFtdiIIC_Base& a = Open();
  for (auto [value, delay] : bounds) {
    a.SetDelay(value);
    EXPECT_EQ(a.Delay, delay) << value;
  }
  a.SetDelay(20);
  a.SetDelay(30);
  EXPECT_EQ(sim::Hex(Bytes(a.Buffer.get(), a.Buffer.get() + a.Count)), "86 1E 00");
  EXPECT_TRUE(Driver.Writes.empty());  // nothing goes out by itself

  std::uint8_t b = 0x5A;
  a.IICWrite(0x94, 1, &b);
  ASSERT_EQ(Driver.Writes.size(), 1u);
  EXPECT_EQ(Driver.Writes[0].size(), 94u);
  EXPECT_EQ(sim::Hex(Bytes(Driver.Writes[0].begin(), Driver.Writes[0].begin() + 6)),
            "86 1E 00 80 03 13");
  EXPECT_EQ(a.Count, 0);
}

// A transaction whose command stream did not go out in full fails; a short
// write also leaves the adapter not Ready, so the following ones fail too.
TEST_F(FtdiAdapter, ShortOrFailedWriteFailsTheTransaction) {
  TFtdiIIC_Base& a = Open();
  Driver.ShortBy = 1;
  std::uint8_t b = 0x5A;
  EXPECT_FALSE(a.IICWrite(0x94, 1, &b));
  EXPECT_FALSE(a.Ready);
  EXPECT_EQ(a.Count, 0);
  Driver.ShortBy = 0;
  EXPECT_FALSE(a.IICWrite(0x94, 1, &b));
  EXPECT_FALSE(a.IICRead(0x95, 1, &b));
  a.SetDelay(40);
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(Driver.Writes.size(), 1u);

  // A failed write that reports every byte written keeps the adapter Ready;
  // its acknowledge is taken all the same, so it cannot pass for the next.
  TFtdiIIC_Base& c = Open();
  Driver.WriteStatus = ftd2xx::StatusIoError;
  Driver.Answer = {0x00};
  EXPECT_FALSE(c.IICWrite(0x94, 1, &b));
  EXPECT_TRUE(c.Ready);
  EXPECT_TRUE(Driver.Rx.empty());
  Driver.WriteStatus = 0;
  Driver.Answer = {0x00};
  EXPECT_TRUE(c.IICWrite(0x94, 1, &b));

  // A short write in a read, even with the answer there.
  TFtdiIIC_Base& r = Open();
  Driver.ShortBy = 1;
  Driver.Answer = {0x00, 0x40};
  EXPECT_FALSE(r.IICRead(0x95, 1, &b));
  EXPECT_FALSE(r.Ready);
}

// An FTDI chip whose MPSSE engine runs on a line-level bus of its own, with
// a register file at 0x4A on it and every line change traced. Time is the
// bus's own count of changes, so two boards given the same edges have the
// same trace.
class TMpsseBoard : public ftd2xx::Backend {
 public:
  TMpsseBoard() {
    Bus.Attach(&Target);
    Lines.SetTracing(true);
  }
  ftd2xx::Status Open(int, ftd2xx::Handle* handle) override {
    *handle = this;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status Close(ftd2xx::Handle) override { return ftd2xx::StatusOk; }
  ftd2xx::Status Read(ftd2xx::Handle, void* buffer, std::uint32_t count,
                      std::uint32_t* done) override {
    *done = static_cast<std::uint32_t>(Engine.Read(static_cast<std::uint8_t*>(buffer), count));
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status Write(ftd2xx::Handle, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) override {
    Engine.Write(static_cast<const std::uint8_t*>(buffer), count);
    *written = count;
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status GetQueueStatus(ftd2xx::Handle, std::uint32_t* waiting) override {
    *waiting = static_cast<std::uint32_t>(Engine.Waiting());
    return ftd2xx::StatusOk;
  }
  ftd2xx::Status SetLatencyTimer(ftd2xx::Handle, std::uint8_t) override { return ftd2xx::StatusOk; }
  ftd2xx::Status SetBitMode(ftd2xx::Handle, std::uint8_t, std::uint8_t mode) override {
    if (mode == ftd2xx::BitModeReset) Engine.Reset();
    return ftd2xx::StatusOk;
  }
  void Send(const Bytes& stream) { Engine.Write(stream.data(), stream.size()); }

  // "#12 sda 0 scl 1 by 2" per edge.
  std::vector<std::string> Edges() const {
    std::vector<std::string> out;
    for (const sim::I2cLineBus::Edge& e : Lines.Trace())
      out.push_back("#" + std::to_string(e.TimeNs) + " sda " + std::to_string(e.Sda) + " scl " +
                    std::to_string(e.Scl) + " by " + std::to_string(e.Driver));
    return out;
  }

  TRegisterTarget Target{0x4A};
  sim::I2cBus Bus;
  sim::I2cLineBus Lines{Bus};
  sim::MpsseI2cWiring Wiring{Lines};
  sim::Mpsse Engine{Wiring};
};

// Reading the address's acknowledge changes the command stream and the
// answer, not the wires: the streams the adapter sent before, with 13 00 FF
// in the address's ninth clock and no closing send-immediate after a write,
// move SDA and SCL through exactly the same edges, for a chip that
// acknowledges and for an address nobody takes.
TEST(FtdiAdapterOnTheLines, ReadingTheAcknowledgeLeavesEveryEdgeAsItWas) {
  ScopedFakeClock clock;
  TMpsseBoard now;
  ftd2xx::SetBackendForTesting(&now);
  struct TRestore {
    ~TRestore() { ftd2xx::SetBackendForTesting(nullptr); }
  } restore;
  {
    TFtdiIIC_Base adapter;
    adapter.TicksPerMicrosecond = 0;
    const std::uint8_t data[3] = {0x10, 0xA1, 0xB2};
    std::uint8_t in[2] = {0, 0};
    EXPECT_TRUE(adapter.IICWrite(0x94, 3, data));
    EXPECT_TRUE(adapter.IICWrite(0x94, 1, data));
    EXPECT_TRUE(adapter.IICRead(0x95, 2, in));
    EXPECT_EQ(sim::Hex(Bytes(in, in + 2)), "A1 B2");
    EXPECT_FALSE(adapter.IICWrite(0x96, 2, data));
    EXPECT_FALSE(adapter.IICRead(0x97, 2, in));
    EXPECT_EQ(sim::Hex(Bytes(in, in + 2)), "FF FF");
  }

  // The same transactions as the streams of before, written out by hand.
  auto write = [](std::uint8_t address, const Bytes& bytes) {
    std::string text =
        "4x(80 03 13) 3x(80 01 13) 4x(80 00 13) 13 07 " + sim::Hex({address}) + " 13 00 FF";
    for (std::uint8_t b : bytes) text += " 13 07 " + sim::Hex({b}) + " 13 00 FF";
    return Stream(text + " " + Stop);
  };
  auto read = [](std::uint8_t address, int n) {
    std::string text =
        "4x(80 03 13) 3x(80 01 13) 4x(80 00 13) 13 07 " + sim::Hex({address}) + " 13 00 FF";
    for (int i = 0; i < n; ++i)
      text += std::string(" 2x(80 02 13) 22 07 87 13 00 ") + (i + 1 < n ? "00" : "FF");
    return Stream(text + " " + Stop);
  };
  TMpsseBoard before;
  before.Engine.Reset();
  before.Send(Stream("80 03 13 82 0F 0F 86 0E 00 85"));
  before.Send(write(0x94, {0x10, 0xA1, 0xB2}));
  before.Send(write(0x94, {0x10}));
  before.Send(read(0x95, 2));
  before.Send(write(0x96, {0x10, 0xA1}));
  before.Send(read(0x97, 2));

  EXPECT_EQ(sim::DecodeTrace(now.Lines.Trace()), sim::DecodeTrace(before.Lines.Trace()));
  EXPECT_EQ(now.Bus.Log(), before.Bus.Log());
  ASSERT_EQ(now.Bus.Log().size(), 5u);
  EXPECT_FALSE(now.Bus.Log()[3].AddressAcked);
  const std::vector<std::string> edgesNow = now.Edges(), edgesBefore = before.Edges();
  EXPECT_GT(edgesNow.size(), 5u * 9 * 2);
  EXPECT_EQ(edgesNow, edgesBefore);
  EXPECT_EQ(now.Engine.BadCommands(), 0u);
}

TEST(FtdiClock, FrequencyForDivisor) {
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> cases = {
      {14, 400000}, {200, 29850}, {0, 6000000}, {65535, 91}};
  for (auto [divisor, hz] : cases) EXPECT_EQ(TFtdiIIC_Base::ClockFrequency(divisor), hz) << divisor;
}

}  // namespace
