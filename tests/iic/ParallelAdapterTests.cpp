// The parallel-port adapter: its port writes through a recording port, and
// its transactions on the simulated board, checked on the wires by decoding
// the line trace.
#include "Paralleliic.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "I2cLineBus.h"
#include "Portio.h"
#include "RegisterTarget.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"
#include "Winapi.h"

namespace {

using Write = std::pair<std::uint32_t, int>;

// Takes every access of the port-I/O library: records writes, answers reads
// of the status register with StatusValue.
class RecordingPort {
 public:
  RecordingPort() {
    PortIoSetHookForTesting(
        [](void* c, std::uint32_t port) -> std::uint8_t {
          auto* self = static_cast<RecordingPort*>(c);
          self->Reads.push_back(port);
          return self->StatusValue;
        },
        [](void* c, std::uint32_t port, std::uint8_t v) {
          static_cast<RecordingPort*>(c)->Writes.emplace_back(port, v);
        },
        this);
  }
  ~RecordingPort() { PortIoSetHookForTesting(nullptr, nullptr, nullptr); }
  void Clear() {
    Writes.clear();
    Reads.clear();
  }
  std::vector<Write> Writes;
  std::vector<std::uint32_t> Reads;
  std::uint8_t StatusValue = 0x7F;  // SDA released: nobody acknowledges
};

TEST(ParallelAdapter, OpenAndCloseWriteExactlyThesePortBytes) {
  for (std::uint32_t b : {0x378u, 0x278u}) {
    ScopedFakeClock clock;
    RecordingPort port;
    auto adapter = std::make_unique<TParallel_IIC_Base>(static_cast<std::int32_t>(b));
    const std::vector<Write> open = {{b, 0x7F}, {b + 2, 0x0F}, {b + 2, 0x0F}, {b, 0x5F}, {b, 0x5F}};
    EXPECT_EQ(port.Writes, open) << std::hex << b;
    EXPECT_TRUE(port.Reads.empty());
    EXPECT_EQ(clock->SleptMs(), 20u);
    EXPECT_EQ(adapter->BoardKind, bkParallel);
    EXPECT_TRUE(adapter->Available);
    EXPECT_TRUE(adapter->Ready);
    EXPECT_EQ(adapter->Delay, 3);
    EXPECT_EQ(adapter->PortBase, static_cast<std::int32_t>(b));

    port.Clear();
    adapter.reset();  // through the base pointer's virtual destructor as the board manager does
    const std::vector<Write> close = {{b + 2, 0x0D}, {b, 0x5F}, {b + 2, 0x0D}};
    EXPECT_EQ(port.Writes, close) << std::hex << b;
  }
}

// Line levels as the recorded port writes set them (data bit 7 pulls SDA
// low, control bit 3 is SCL), one entry per write.
std::vector<std::pair<bool, bool>> LinesOf(const std::vector<Write>& writes, std::uint32_t base) {
  std::vector<std::pair<bool, bool>> out;
  bool sda = true, scl = true;
  for (const auto& [port, v] : writes) {
    if (port == base) sda = (v & 0x80) == 0;
    if (port == base + 2) scl = (v & 0x08) != 0;
    out.emplace_back(sda, scl);
  }
  return out;
}

TEST(ParallelAdapter, UnacknowledgedAddressFailsTheWriteWithoutStop) {
  ScopedFakeClock clock;
  RecordingPort port;
  TParallel_IIC_Base adapter(0x378);
  adapter.SetDelay(0);
  port.Clear();
  const std::uint8_t data[] = {1, 2, 3};
  EXPECT_FALSE(adapter.IICWrite(0x94, 3, data));
  // Start (4 writes), eight bits (3 each), the acknowledge clock (3), then
  // nothing: no data, no stop. SCL is left low and SDA released.
  EXPECT_EQ(port.Writes.size(), 4u + 24u + 3u);
  EXPECT_EQ(port.Reads, std::vector<std::uint32_t>{0x379});
  const auto lines = LinesOf(port.Writes, 0x378);
  EXPECT_EQ(lines.back(), std::make_pair(true, false));
  // Every port write keeps the open-time bits: data 0x5F or 0xDF, control
  // 0x0F or 0x07.
  for (const auto& [p, v] : port.Writes) {
    if (p == 0x378) {
      EXPECT_TRUE(v == 0x5F || v == 0xDF) << std::hex << v;
    } else {
      EXPECT_TRUE(v == 0x0F || v == 0x07) << std::hex << v;
    }
  }

  // Acknowledged (status bit 7 set: SDA low), a bare probe ends with a stop:
  // SDA rises while SCL is high.
  port.Clear();
  port.StatusValue = 0xFF;
  EXPECT_TRUE(adapter.IICWrite(0x94, 0, nullptr));
  const auto probe = LinesOf(port.Writes, 0x378);
  ASSERT_GE(probe.size(), 2u);
  EXPECT_EQ(probe[probe.size() - 2], std::make_pair(false, true));
  EXPECT_EQ(probe.back(), std::make_pair(true, true));
}

TEST(ParallelAdapter, RequestsOutsideTheContractTouchNothing) {
  ScopedFakeClock clock;
  RecordingPort port;
  TParallel_IIC_Base adapter(0x378);
  port.Clear();
  std::uint8_t buffer[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_FALSE(adapter.IICWrite(0x94, -1, buffer));
  EXPECT_FALSE(adapter.IICRead(0x95, 0, buffer + 1));
  EXPECT_FALSE(adapter.IICRead(0x95, -5, buffer + 1));
  EXPECT_TRUE(port.Writes.empty());
  EXPECT_TRUE(port.Reads.empty());
  EXPECT_EQ(buffer[0], 0xA1);
  EXPECT_EQ(buffer[1], 0xA2);
  EXPECT_EQ(buffer[2], 0xA3);
  EXPECT_EQ(buffer[3], 0xA4);
}

// Every port access of a transaction, in order, as the letters of the bus
// primitives: S/s SDA released/pulled low (data register 0x5F/0xDF), C/c SCL
// high/low (control 0x0F/0x07), r a read of the status register. A step d
// between two accesses is at least Delay microseconds on the time-stamp
// counter; the recorder notes it where the gap is that long.
class SequencePort {
 public:
  SequencePort() {
    PortIoSetHookForTesting(
        [](void* c, std::uint32_t port) -> std::uint8_t {
          auto* self = static_cast<SequencePort*>(c);
          self->Note(port == 0x379 ? "r" : "?");
          std::uint8_t v = 0x7F;
          if (!self->Status.empty()) {
            v = self->Status.front();
            self->Status.erase(self->Status.begin());
          }
          return v;
        },
        [](void* c, std::uint32_t port, std::uint8_t v) {
          auto* self = static_cast<SequencePort*>(c);
          if (port == 0x378 && (v == 0x5F || v == 0xDF))
            self->Note(v == 0x5F ? "S" : "s");
          else if (port == 0x37A && (v == 0x0F || v == 0x07))
            self->Note(v == 0x0F ? "C" : "c");
          else
            self->Note("?");
        },
        this);
  }
  ~SequencePort() { PortIoSetHookForTesting(nullptr, nullptr, nullptr); }
  void Note(const char* what) {
    const std::int64_t now = ReadTimeStampCounter();
    if (!Seen.empty() && now - Last >= StepTicks) Seen += 'd';
    Seen += what;
    Last = ReadTimeStampCounter();
  }
  std::string Seen;
  std::int64_t StepTicks = 0;
  std::int64_t Last = 0;
  std::vector<std::uint8_t> Status;  // answers to the status reads, in order
};

// The primitives as the adapter is to build them, for the expected strings.
std::string WrittenByte(std::uint8_t b) {
  std::string out;
  for (int i = 7; i >= 0; --i) out += std::string((b >> i) & 1 ? "S" : "s") + "Cdc";
  return out;
}
const std::string StartSeq = "SCdsdcd";
const std::string StopSeq = "csdCdSd";
const std::string ReadAckSeq = "SCdrc";
const std::string SendAckSeq = "sCdc";
const std::string ReadByteSeq = "S" + [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "dCdrc";
  return s;
}();

TEST(ParallelAdapter, TransactionsMakeExactlyThesePortAccessesWithABitStepBetween) {
  ScopedFakeClock clock;
  SequencePort port;
  TParallel_IIC_Base adapter(0x378);
  ASSERT_GT(adapter.TicksPerMicrosecond, 0);
  adapter.SetDelay(20);
  // A gap of a whole step is a wait the adapter made; port calls alone take
  // far less than 20 microseconds.
  port.StepTicks = 20 * adapter.TicksPerMicrosecond;
  const auto keepAccesses = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != 'd') out += c;
    return out;
  };
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Status;
    std::function<bool(TParallel_IIC_Base&)> Run;
    bool Result;
    std::string Expected;
  };
  // Status 0xFF senses SDA low (acknowledge, bit 0), 0x7F SDA high (bit 1).
  const std::vector<Case> cases = {
      {"write 5A to 94, acknowledged",
       {0xFF, 0x7F},
       [](TParallel_IIC_Base& a) {
         const std::uint8_t b = 0x5A;
         return a.IICWrite(0x94, 1, &b);
       },
       true,
       StartSeq + WrittenByte(0x94) + ReadAckSeq + WrittenByte(0x5A) + ReadAckSeq + StopSeq},
      {"write to 94, refused",
       {0x7F},
       [](TParallel_IIC_Base& a) {
         const std::uint8_t b = 0x5A;
         return a.IICWrite(0x94, 1, &b);
       },
       false,
       StartSeq + WrittenByte(0x94) + ReadAckSeq},
      {"read two bytes A5 C3 from 95",
       {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
        0x7F, 0x7F, 0x7F},
       [](TParallel_IIC_Base& a) {
         std::uint8_t in[2] = {};
         return a.IICRead(0x94, 2, in) && in[0] == 0xA5 && in[1] == 0xC3;
       },
       true,
       StartSeq + WrittenByte(0x95) + ReadAckSeq + ReadByteSeq + SendAckSeq + ReadByteSeq +
           ReadAckSeq + StopSeq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    port.Seen.clear();
    port.Status = c.Status;
    EXPECT_EQ(c.Run(adapter), c.Result);
    EXPECT_EQ(keepAccesses(port.Seen), keepAccesses(c.Expected));
    // Every step the transaction owes between two of its accesses was
    // waited; there may be more gaps than steps, as the thread can be
    // preempted anywhere.
    const auto stepBefore = [](const std::string& s) {
      std::vector<bool> out;
      bool step = false;
      for (char ch : s) {
        if (ch == 'd') {
          step = true;
        } else {
          out.push_back(step);
          step = false;
        }
      }
      return out;
    };
    const std::vector<bool> owed = stepBefore(c.Expected);
    const std::vector<bool> made = stepBefore(port.Seen);
    ASSERT_EQ(made.size(), owed.size());
    for (std::size_t k = 1; k < owed.size(); ++k) {
      if (owed[k]) {
        EXPECT_TRUE(made[k]) << "no bit step before access " << k << ": " << port.Seen;
      }
    }
    EXPECT_TRUE(port.Status.empty()) << "status reads left unanswered";
  }
}

struct SimulatedParallelBoard : ::testing::Test {
  SimulatedParallelBoard() {
    PortIoResetForTesting(nullptr, 0);
    World = Env.World();
    World->Bus().Attach(&Target);
    World->Bus().SetLogging(true);
    World->Lines().SetTracing(true);
    Adapter = std::make_unique<TParallel_IIC_Base>(0x378);
    Adapter->SetDelay(0);
    World->Bus().ClearLog();
    World->Lines().ClearTrace();
  }
  ~SimulatedParallelBoard() override {
    Adapter.reset();
    World->Bus().Detach(&Target);
  }
  ScopedFakeClock Clock;
  TSimWorldEnv Env{"rtd2120"};
  simworld::TSimWorld* World = nullptr;
  TRegisterTarget Target{0x50};  // a register file beside the chip
  std::unique_ptr<TParallel_IIC_Base> Adapter;
};

TEST_F(SimulatedParallelBoard, WiresCarryExactlyTheTransactionsSent) {
  const std::uint8_t out[] = {0x10, 0xC3, 0x5A, 0x00, 0xFF};
  EXPECT_TRUE(Adapter->IICWrite(0xA0, 5, out));
  std::uint8_t pointer = 0x10;
  EXPECT_TRUE(Adapter->IICWrite(0xA0, 1, &pointer));
  std::uint8_t in[4] = {};
  // Bit 0 clear in the caller's address: the adapter sets it.
  EXPECT_TRUE(Adapter->IICRead(0xA0, 4, in));
  EXPECT_EQ(in[0], 0xC3);
  EXPECT_EQ(in[1], 0x5A);
  EXPECT_EQ(in[2], 0x00);
  EXPECT_EQ(in[3], 0xFF);
  std::uint8_t one = 0;
  EXPECT_TRUE(Adapter->IICRead(0xA1, 1, &one));
  EXPECT_EQ(one, 0x00);  // the pointer went on to 0x14, never written

  const std::vector<sim::Transaction> expected = {
      {0xA0, true, {0x10, 0xC3, 0x5A, 0x00, 0xFF}, true},
      {0xA0, true, {0x10}, true},
      {0xA1, true, {0xC3, 0x5A, 0x00, 0xFF}, true},
      {0xA1, true, {0x00}, true},
  };
  EXPECT_EQ(sim::DecodeTrace(World->Lines().Trace()), expected);
  EXPECT_EQ(World->Bus().Log(), expected);
  // Both lines released between transactions.
  EXPECT_TRUE(World->Lines().Sda());
  EXPECT_TRUE(World->Lines().Scl());
}

TEST_F(SimulatedParallelBoard, AnAbsentTargetFailsTheWrite) {
  const std::uint8_t out[] = {0x01};
  EXPECT_FALSE(Adapter->IICWrite(0x40, 1, out));
  World->Rtd2120()->Faults.NoAnswer = true;
  EXPECT_FALSE(Adapter->IICWrite(0x94, 1, out));
  // On the wires: two refused addresses and never a stop; the second start
  // comes out of a bus left with SCL low.
  const std::vector<sim::Transaction> expected = {{0x40, false, {}, false},
                                                  {0x94, false, {}, false}};
  EXPECT_EQ(sim::DecodeTrace(World->Lines().Trace()), expected);
  EXPECT_FALSE(World->Lines().Scl());
  EXPECT_TRUE(World->Lines().Sda());
  // A read of nobody clocks in the idle bus's ones and stops, but does not
  // pass them off as an answer.
  World->Lines().ClearTrace();
  std::uint8_t in[2] = {0, 0};
  EXPECT_FALSE(Adapter->IICRead(0x95, 2, in));
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(in[1], 0xFF);
  const std::vector<sim::Transaction> read = {{0x95, false, {0xFF, 0xFF}, true}};
  EXPECT_EQ(sim::DecodeTrace(World->Lines().Trace()), read);
}

}  // namespace
