// The seeded fault soak (FaultSoak.h): many burns of both plug-ins over
// every board, each through a master that injects faults from its seed; no
// seed may end in success with the wrong flash unless the chip's own checks
// cannot see the miss by design, and those are counted by kind.
//
// CI runs ZORFEL_SOAK_SEEDS seeds from ZORFEL_SOAK_FIRST (defaults below),
// spread over the eight board and chip groups; the build's soak_long target
// runs many more. Each group prints what it met.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FaultSoak.h"

namespace {

using namespace soak;

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t DefaultSeeds = 800;
#else
constexpr std::uint64_t DefaultSeeds = 8000;
#endif

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

class FaultSoak : public ::testing::TestWithParam<int> {};

TEST_P(FaultSoak, NoSeedEndsInSuccessWithTheWrongFlash) {
  const int g = GetParam();
  const std::uint64_t first = EnvNumber("ZORFEL_SOAK_FIRST", 1);
  const std::uint64_t count = EnvNumber("ZORFEL_SOAK_SEEDS", DefaultSeeds);
  TSoakGroup group(GroupOf(static_cast<std::uint64_t>(g)));
  ASSERT_TRUE(group.Prepare());
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t seed = first; seed < first + count; ++seed)
    if (seed % GroupCount == static_cast<std::uint64_t>(g)) group.Run(seed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ soak     ] %s %s: %s; %.1f s\n", Name(group.Kind.Board), Name(group.Kind.Chip),
              group.Stats.Summary().c_str(), seconds);
  for (const auto& [kind, stories] : group.Stats.Examples)
    for (const std::string& story : stories) std::printf("[ soak     ]   e.g. %s\n", story.c_str());
  for (const TBreak& b : group.Stats.Bugs) ADD_FAILURE() << b.Story;
}

INSTANTIATE_TEST_SUITE_P(Groups, FaultSoak, ::testing::Range(0, GroupCount), [](const auto& info) {
  const TGroupKind k = GroupOf(static_cast<std::uint64_t>(info.param));
  return std::string(Name(k.Board)) + Name(k.Chip);
});

// A seed is its whole burn: run among others or alone, on a rig that has
// burned before or a fresh one, it comes out the same.
TEST(FaultSoakSeed, ReplaysTheSameAloneAsAmongOthers) {
  std::vector<TOutcome> among;
  {
    TSoakGroup group(GroupOf(3));
    ASSERT_TRUE(group.Prepare());
    for (std::uint64_t seed = 3; seed < 3 + 8 * 40; seed += 8) among.push_back(group.Run(seed));
  }
  TSoakGroup alone(GroupOf(3));
  ASSERT_TRUE(alone.Prepare());
  for (std::uint64_t seed : {3 + 8 * 39, 3 + 8 * 17, 3}) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(alone.Run(seed), among[(seed - 3) / 8]);
  }
}

// Seeds that once ended in success with the wrong flash, kept after the
// mend: each burn fails now.
TEST(FaultSoakFound, EachSeedNowFails) {
  const struct {
    std::uint64_t Seed;
    const char* What;
  } found[] = {
      // The FTDI board read no acknowledge: an MTV512 gone from the bus
      // after its first pages left the CRC read to the idle bus, 0xFFFF,
      // the image's own CRC.
      {66, "FTDI, MTV512 vanishes after a page, image CRC 0xFFFF"},
      {634, "FTDI, MTV512 vanishes after a page, image CRC 0xFFFF"},
      // The RTD2120 engine took the 0xFF that a CRC read the board reported
      // failed left in its buffer for the chip's CRC of a bank whose check
      // is 0xFF, while a page of that bank was altered or lost.
      {26305, "parallel, RTD2120 gone at the bank 1 CRC read"},
      {34881, "parallel, the bank 0 CRC read lost"},
      {88761, "parallel, the bank 1 CRC read lost"},
      {19907, "FTDI, RTD2120 gone at the bank 1 CRC read"},
      {73235, "FTDI, the bank 0 CRC read lost"},
  };
  // One rig per group, in the order the seeds name them.
  for (int g = 0; g < GroupCount; ++g) {
    std::unique_ptr<TSoakGroup> group;
    for (const auto& f : found) {
      if (f.Seed % GroupCount != static_cast<std::uint64_t>(g)) continue;
      SCOPED_TRACE(std::to_string(f.Seed) + ": " + f.What);
      if (group == nullptr) {
        group = std::make_unique<TSoakGroup>(GroupOf(f.Seed));
        ASSERT_TRUE(group->Prepare());
      }
      EXPECT_FALSE(group->Run(f.Seed).Written);
    }
    if (group != nullptr)
      for (const TBreak& b : group->Stats.Bugs) ADD_FAILURE() << b.Story;
  }
}

}  // namespace
