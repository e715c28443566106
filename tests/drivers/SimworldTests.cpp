// The simulated world the driver stand-ins share: chosen by ZORFEL_SIM only,
// the chip's flash kept in its file transaction by transaction, the lines
// traced to a VCD file.
#include "Simworld.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Clock.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"
#include "ScratchFolder.h"
#include "SimWorldEnv.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, so flash and trace files from one test never reach
// another.
struct TempDir : TScratchFolder {
  TempDir() : TScratchFolder("zorfel-simworld") {}
};

// A file that cannot be opened gives an empty vector, because the failed stream's iterators
// compare equal at once.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Programs one MTV512 page through the transaction-level bus.
void ProgramMtvPage(sim::I2cBus& bus, std::uint8_t page, const std::vector<std::uint8_t>& data) {
  // The three bus writes go in a fixed order: the three bytes to 0x94, then the page number behind
  // 0xA0 to 0x96, then the data to 0x94. For page 3 with 256 bytes, the last write sends 257 bytes
  // (the leading 0x00 plus the page), and the flash test finds them from 0x300, which is the page
  // number times 256.
  const std::uint8_t enter[] = {0xAC, 0xCA, 0x53};
  bus.Write(0x94, enter, 3);
  const std::uint8_t select[] = {0xA0, page};
  bus.Write(0x96, select, 2);
  std::vector<std::uint8_t> payload{0x00};
  payload.insert(payload.end(), data.begin(), data.end());
  bus.Write(0x94, payload.data(), static_cast<int>(payload.size()));
}

TEST(SimWorld, ExistsOnlyWhenZorfelSimNamesAChip) {
  struct Case {
    const char* Value;
    const char* Chip;  // nullptr: no world
  } cases[] = {{"", nullptr}, {"rtd2120", "rtd2120"}, {"MTV512", "mtv512"}, {"rtd2121", nullptr}};
  for (const Case& c : cases) {
    // Stderr is captured only around building the world, so the check below sees just what the
    // world's creation printed.
    testing::internal::CaptureStderr();
    TSimWorldEnv env(c.Value);
    simworld::TSimWorld* w = env.World();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.Chip == nullptr) {
      EXPECT_EQ(w, nullptr) << c.Value;
      // A name that is not a chip is said, an empty one is not.
      EXPECT_EQ(err.empty(), *c.Value == '\0') << err;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.Value;
    EXPECT_EQ(w->ChipName(), c.Chip);
    EXPECT_EQ(w->Rtd2120() != nullptr, std::string(c.Chip) == "rtd2120");
    EXPECT_EQ(w->Mtv512() != nullptr, std::string(c.Chip) == "mtv512");
    EXPECT_EQ(env.World(), w);  // one world per process
  }
}

TEST(SimWorld, FaultSwitchesReachTheChipAndAResetMakesANewWorld) {
  TSimWorldEnv env("rtd2120");
  simworld::TSimWorld* w = env.World();
  ASSERT_NE(w, nullptr);
  const std::uint64_t serial = w->Serial();
  // While NoAnswer is set, a one-byte write to 0x94 fails; once it is cleared, a zero-length write
  // to the same address succeeds.
  w->Rtd2120()->Faults.NoAnswer = true;
  std::uint8_t b = 0;
  EXPECT_FALSE(w->Bus().Write(0x94, &b, 1));
  w->Rtd2120()->Faults.NoAnswer = false;
  EXPECT_TRUE(w->Bus().Write(0x94, &b, 0));
  // Another world is another serial, so drivers rebuild what hangs on it.
  simworld::TSimWorld::ResetForTesting();
  // After ResetForTesting, the same env hands out a freshly built world, which the changed serial
  // proves.
  ASSERT_NE(env.World(), nullptr);
  EXPECT_NE(env.World()->Serial(), serial);
}

TEST(SimWorld, FlashFileKeepsEveryFinishedTransactionAndComesBack) {
  TempDir dir;
  const std::string flash = dir.File("mtv.bin");
  std::vector<std::uint8_t> page(256);
  // The pattern changes from byte to byte, so a page written at the wrong offset or only in part
  // would not compare equal.
  for (int i = 0; i < 256; ++i) page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  {
    TSimWorldEnv env("mtv512", flash);
    ASSERT_NE(env.World(), nullptr);
    // A new file holds the erased chip at once.
    std::vector<std::uint8_t> file = ReadFile(flash);
    // An MTV512 flash image is 0x10000 bytes, and a new file is filled erased (0xFF) before any
    // transaction.
    ASSERT_EQ(file.size(), 0x10000u);
    EXPECT_EQ(file[0], 0xFF);
    ProgramMtvPage(env.World()->Bus(), 3, page);
    // Saved right after the transaction, before the world goes away.
    file = ReadFile(flash);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), file.begin() + 0x300));
    // 0x2FF and 0x400 sit just outside page 3 (0x300 to 0x3FF), so these checks show that only
    // that page changed.
    EXPECT_EQ(file[0x2FF], 0xFF);
    EXPECT_EQ(file[0x400], 0xFF);
  }
  {
    // A second world on the same file loads the saved page back into the model's flash.
    TSimWorldEnv env("mtv512", flash);
    const auto& memory = env.World()->Mtv512()->Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), memory.begin() + 0x300));
    EXPECT_EQ(memory[0x2FF], 0xFF);
  }
}

TEST(SimWorld, AFlashFileOfTheWrongSizeIsLeftAlone) {
  TempDir dir;
  const std::string flash = dir.File("other.bin");
  // These 17 bytes of text are not a flash image's size, so the world starts erased and must
  // neither load nor overwrite them.
  std::ofstream(flash, std::ios::binary) << "not a flash image";
  testing::internal::CaptureStderr();
  {
    TSimWorldEnv env("rtd2120", flash);
    ASSERT_NE(env.World(), nullptr);
    EXPECT_EQ(env.World()->Rtd2120()->Bank(0)[0], 0xFF);
    std::uint8_t b = 0;
    env.World()->Bus().Write(0x94, &b, 1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not kept"), std::string::npos) << err;
  const std::vector<std::uint8_t> file = ReadFile(flash);
  EXPECT_EQ(std::string(file.begin(), file.end()), "not a flash image");
}

TEST(SimWorld, TraceFileReceivesTheLines) {
  TempDir dir;
  const std::string trace = dir.File("run.vcd");
  {
    TSimWorldEnv env("mtv512", "", trace);
    sim::I2cLineBus& lines = env.World()->Lines();
    auto id = lines.AddDriver("test");
    // SDA falling while SCL is high is a start, and rising while SCL is high is a stop; the trace
    // must record both lines going low.
    lines.SetSda(id, false);  // start
    lines.SetScl(id, false);
    lines.SetScl(id, true);
    lines.SetSda(id, true);  // stop
  }
  const std::vector<std::uint8_t> file = ReadFile(trace);
  const std::string vcd(file.begin(), file.end());
  EXPECT_EQ(vcd.rfind("$version", 0), 0u);
  EXPECT_NE(vcd.find("0\""), std::string::npos);
  EXPECT_NE(vcd.find("0!"), std::string::npos);
  // The trace is complete, ending in a newline, once the env is gone.
  EXPECT_EQ(vcd.back(), '\n');
}

}  // namespace
