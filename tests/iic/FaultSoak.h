#pragma once
// The seeded fault soak: whole burns of both plug-ins, loaded as the host
// loads them, over each board on the simulated world and over the bare
// adapter, through a fault-injecting bus master, with images chosen to be
// hard (check values that read like the idle bus or a cleared buffer,
// all-0xFF pages, empty parts). One seed fixes everything of its burn: the
// board and chip (seed % 8), the image, what the chip held before, and the
// faults; burns run on the fake clock, so a seed replays the same.
//
// The invariant: a burn reports success only when the chip's flash holds
// exactly the image the plug-in must put there. A burn that reports success
// with anything else in the flash is looked at once more, for whether the
// miss is one the chip's own checks cannot see by design:
//   - the check value the engine compared was not the chip's: a fault that
//     no board reports altered, dropped or lied about the read that
//     brought it, or the write that pointed the chip at it;
//   - the chip's check value matched although what it covers differs: a
//     CRC collision (the RTD2120's 8-bit one, also over a range altered in
//     transit; an MTV512 that stored less, even nothing, whose CRC of that
//     is the image's, as 0xFFFF is the CRC of nothing);
//   - the flash is wrong only where no check looks: outside the range the
//     RTD2120 checks or beyond the MTV512's image, or right bytes at the
//     wrong page (the MTV512's CRC covers what it stored, not where).
// Any other miss is a bug.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BurnRigs.h"
#include "FaultyAdapter.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"

namespace soak {

using burntest::Bytes;
using faulttest::TFault;
using faulttest::TFaultKind;

enum class TBoard { Parallel, Ftdi, CyUsb, Bare };
enum class TChip { Mtv512, Rtd2120 };

inline const char* Name(TBoard b) {
  switch (b) {
    case TBoard::Parallel:
      return "Parallel";
    case TBoard::Ftdi:
      return "Ftdi";
    case TBoard::CyUsb:
      return "CyUsb";
    case TBoard::Bare:
      return "Bare";
  }
  return "?";
}
inline const char* Name(TChip c) { return c == TChip::Mtv512 ? "Mtv512" : "Rtd2120"; }

constexpr int GroupCount = 8;
struct TGroupKind {
  TBoard Board;
  TChip Chip;
};
// Seed s runs in group s % 8.
inline TGroupKind GroupOf(std::uint64_t seed) {
  static constexpr TGroupKind kinds[GroupCount] = {
      {TBoard::Parallel, TChip::Mtv512}, {TBoard::Parallel, TChip::Rtd2120},
      {TBoard::Ftdi, TChip::Mtv512},     {TBoard::Ftdi, TChip::Rtd2120},
      {TBoard::CyUsb, TChip::Mtv512},    {TBoard::CyUsb, TChip::Rtd2120},
      {TBoard::Bare, TChip::Mtv512},     {TBoard::Bare, TChip::Rtd2120}};
  return kinds[seed % GroupCount];
}

// A seeded generator whose numbers do not depend on the standard library's
// distributions, so a seed means the same burn everywhere.
class TDice {
 public:
  explicit TDice(std::uint64_t seed) : Gen(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(Gen() % n); }
  bool OneIn(unsigned n) { return Below(n) == 0; }
  // An index into `weights`, each chosen in proportion to its weight.
  std::size_t Pick(const std::vector<unsigned>& weights) {
    unsigned total = 0;
    for (unsigned w : weights) total += w;
    unsigned r = Below(total);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (r < weights[i]) return i;
      r -= weights[i];
    }
    return weights.size() - 1;
  }
  Bytes Random(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(Gen());
    return out;
  }

 private:
  std::mt19937_64 Gen;
};

// ---- The RTD2120 plug-in's programming image, worked out on the test's side
// ("512" build, no boot-loader file, use count 100), to tune the check values
// the chip will compute; the soak checks it against the plug-in's own copy.

// CRC-8/SMBUS with a table of the test's own.
inline std::uint8_t Crc8(const std::uint8_t* data, std::size_t n, std::uint8_t crc = 0) {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      std::uint8_t c = static_cast<std::uint8_t>(i);
      for (int b = 0; b < 8; ++b)
        c = static_cast<std::uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) crc = table[crc ^ data[i]];
  return crc;
}

struct TRtdLayout {
  int Part1Length = 0, Part2Length = 0, Bank1Length = 0;
  int Bank0Check = 0;  // bytes of flash bank 0 the chip's CRC covers, from 0
  int Bank1Check = 0;  // and of flash bank 1
};

inline int Trimmed(const Bytes& bank) {
  int n = static_cast<int>(bank.size());
  while (n > 0 && bank[n - 1] == 0xFF) --n;
  return n;
}
inline int Pages(int n) { return (n + 255) / 256; }

inline TRtdLayout RtdLayout(const Bytes& bank0, const Bytes& bank1) {
  TRtdLayout l;
  const int len0 = Trimmed(bank0);
  l.Part1Length = std::min(len0, 0xF800);
  l.Part2Length = std::max(len0 - 0xF800, 0);
  l.Bank1Length = Trimmed(bank1);
  l.Bank0Check = l.Part1Length + 0x800;
  l.Bank1Check = l.Bank1Length > 0 ? l.Bank1Length + 0xC00 : l.Part2Length + 0x400;
  return l;
}

// Both flash banks as the burn must leave them.
inline std::array<Bytes, 2> RtdFlash(const Bytes& bank0, const Bytes& bank1) {
  const TRtdLayout l = RtdLayout(bank0, bank1);
  Bytes image(0x18000, 0xFF);
  const int p1 = Pages(l.Part1Length) * 256, p2 = Pages(l.Part2Length) * 256,
            b1 = Pages(l.Bank1Length) * 256;
  std::copy_n(bank0.begin(), p1, image.begin() + 0x800);
  std::copy_n(bank0.begin() + 0xF800, p2, image.begin() + 0x10400);
  std::copy_n(bank1.begin(), b1, image.begin() + 0x10C00);
  std::uint16_t crc = burntest::Crc16(image.data() + 0x800, static_cast<std::size_t>(p1));
  crc = burntest::Crc16(image.data() + 0x10400, static_cast<std::size_t>(p2), crc);
  std::uint8_t* block = image.data() + 0x7F0;
  block[0] = static_cast<std::uint8_t>(p1 / 256);
  block[1] = static_cast<std::uint8_t>(p2 / 256);
  block[2] = static_cast<std::uint8_t>(b1 / 256);
  block[3] = static_cast<std::uint8_t>(crc >> 8);
  block[4] = static_cast<std::uint8_t>(crc);
  block[6] = 0x00;        // option byte
  image[0x10000] = 0x00;  // use count 100
  image[0x10001] = 0x64;
  std::array<Bytes, 2> flash{Bytes(0x10000, 0xFF), Bytes(0x10000, 0xFF)};
  std::copy_n(image.begin(), l.Bank0Check, flash[0].begin());
  std::copy_n(image.begin() + 0x10000, l.Bank1Check, flash[1].begin());
  return flash;
}

inline std::uint8_t BankCheck(const std::array<Bytes, 2>& flash, const TRtdLayout& l, int bank) {
  return Crc8(flash[bank].data(),
              static_cast<std::size_t>(bank == 0 ? l.Bank0Check : l.Bank1Check));
}

// Makes the check of `bank` (0 or 1) `want` through the byte at `at` of that
// bank's data. Both CRCs have the factor x + 1, so each keeps the parity of
// what it covers; bank 0's check covers the data and the image's CRC-16 of
// it, whose parities cancel, and so the parity of that check is fixed by the
// page counts in the parameter block. Where no value of the byte gives
// `want`, the data grows by a page and the search goes on.
inline void TuneRtd(Bytes& bank0, Bytes& bank1, int bank, int at, std::uint8_t want, TDice& d) {
  Bytes& data = bank == 0 ? bank0 : bank1;
  for (int grow = 0; grow < 4; ++grow) {
    for (int v = 0; v < 0x100; ++v) {
      data[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
      if (BankCheck(RtdFlash(bank0, bank1), RtdLayout(bank0, bank1), bank) == want) return;
    }
    const std::size_t end = static_cast<std::size_t>(Trimmed(data));
    const Bytes page = d.Random(256);
    std::copy(page.begin(), page.end(), data.begin() + static_cast<long>(end));
    data[end + 255] = static_cast<std::uint8_t>(d.Below(0xFF));
  }
  ADD_FAILURE() << "no data of bank " << bank << " gives the check " << int(want);
}

// ---- Images.

struct TImage {
  std::string Name;
  std::string FileName;        // below the host folder
  Bytes File;                  // its content
  std::array<Bytes, 2> Flash;  // what the chip must hold after a burn
  bool Refused = false;        // no burn of it may succeed
  TRtdLayout Layout;           // RTD2120: the ranges the chip checks
  int Length = 0;              // MTV512: the bytes the image loader keeps
  std::uint16_t Crc = 0;       // MTV512: their CRC-16
  unsigned Weight = 1;
  int Transfers = 0;  // of a burn without faults on the group's board
                      // (bare: of one told "done" throughout)
};

inline std::vector<TImage> MakeMtv512Images() {
  TDice d(512);
  std::vector<TImage> out;
  auto add = [&](const std::string& name, Bytes file, unsigned weight, bool refused = false) {
    TImage im;
    im.Name = name;
    im.FileName = name + ".bin";
    im.File = file;
    im.Weight = weight;
    im.Refused = refused;
    im.Length = static_cast<int>(std::min<std::size_t>(file.size(), 0xFFFF));
    im.Crc = burntest::Crc16(file.data(), static_cast<std::size_t>(im.Length));
    file.resize(0x10000, 0xFF);
    im.Flash = {file, Bytes()};
    out.push_back(im);
  };
  add("crc16-ffff", burntest::WithCrc16(d.Random(700), 0xFFFF), 16);
  add("crc16-0000", burntest::WithCrc16(d.Random(512), 0x0000), 16);
  Bytes gap = d.Random(768);
  std::fill(gap.begin() + 256, gap.begin() + 512, 0xFF);
  add("ff-page-between", gap, 12);
  add("all-ff-page", Bytes(256, 0xFF), 7);
  add("one-byte", d.Random(1), 5);
  add("empty", Bytes(), 3, true);
  Bytes top = d.Random(0x10000);
  top[0xFFFF] = 0x00;
  add("64k-top-not-ff", top, 4, true);
  top[0xFFFF] = 0xFF;
  add("64k-top-ff", top, 1);
  return out;
}

inline std::vector<TImage> MakeRtd2120Images() {
  TDice d(2120);
  std::vector<TImage> out;
  auto add = [&](const std::string& name, Bytes bank0, Bytes bank1, unsigned weight) {
    TImage im;
    im.Name = name;
    im.FileName = name + ".brn";
    im.File = brntest::EncodeBanks(bank0.data(), bank1.data());
    im.Layout = RtdLayout(bank0, bank1);
    im.Flash = RtdFlash(bank0, bank1);
    im.Weight = weight;
    out.push_back(im);
  };
  auto bank = [&](std::initializer_list<std::pair<int, int>> spans) {
    Bytes b(0x10000, 0xFF);
    for (auto [from, to] : spans) {
      const Bytes r = d.Random(static_cast<std::size_t>(to - from));
      std::copy(r.begin(), r.end(), b.begin() + from);
    }
    return b;
  };
  {
    Bytes b0 = bank({{0, 700}}), b1(0x10000, 0xFF);
    TuneRtd(b0, b1, 0, 100, 0xFF, d);
    add("bank0-crc8-ff-bank1-empty", b0, b1, 20);
  }
  {
    Bytes b0 = bank({{0, 256}, {512, 662}}), b1 = bank({{0, 300}});
    TuneRtd(b0, b1, 0, 10, 0x00, d);
    TuneRtd(b0, b1, 1, 10, 0xFF, d);
    add("crc8-00-ff-page-then-crc8-ff", b0, b1, 20);
  }
  {
    Bytes b0 = bank({{0, 0x40}, {0xF900, 0xF980}}), b1 = bank({{0, 200}});
    // Bank 0 first: its part 2 lies in what bank 1's check covers.
    TuneRtd(b0, b1, 0, 5, 0xFF, d);
    TuneRtd(b0, b1, 1, 5, 0x00, d);
    add("blank-part1-part2-crc8-ff-00", b0, b1, 14);
  }
  add("all-empty", Bytes(0x10000, 0xFF), Bytes(0x10000, 0xFF), 10);
  return out;
}

// Made once per process: every group of a chip burns the same images.
inline const std::vector<TImage>& Mtv512Images() {
  static const std::vector<TImage> images = MakeMtv512Images();
  return images;
}
inline const std::vector<TImage>& Rtd2120Images() {
  static const std::vector<TImage> images = MakeRtd2120Images();
  return images;
}

// ---- One group: a board and a chip, its rig, its plug-in and its images.

struct TBreak {
  std::uint64_t Seed = 0;
  std::string Kind;  // "bug: ..." or the by-design kind
  std::string Story;
};

// What one seed's burn came to; equal for a seed however it is run.
struct TOutcome {
  bool Written = false;
  bool FlashRight = false;
  std::string Kind;  // of a success with the wrong flash
  std::size_t Transfers = 0;
  std::size_t BusTransactions = 0;
  std::uint16_t FlashCrc = 0;
  bool operator==(const TOutcome&) const = default;
};

struct TStats {
  std::uint64_t Seeds = 0, Burns = 0, Successes = 0, Failures = 0;
  std::uint64_t NoFault = 0;
  std::map<std::string, std::uint64_t> FaultsInjected;
  std::map<std::string, std::uint64_t> ByDesign;
  std::map<std::string, std::vector<std::string>> Examples;  // the first few of each kind
  std::vector<TBreak> Bugs;
  std::string Summary() const {
    std::ostringstream s;
    s << Seeds << " seeds (" << Successes << " burns succeeded, " << Failures << " failed; "
      << NoFault << " without a fault), " << Burns << " burns with the set-up's; faults:";
    for (auto& [k, v] : FaultsInjected) s << " " << k << " " << v;
    s << "; breaks the chip cannot see:";
    if (ByDesign.empty()) s << " none";
    for (auto& [k, v] : ByDesign) s << " [" << k << "] " << v;
    s << "; bugs: " << Bugs.size();
    return s.str();
  }
};

class TBareRig : public TBurnRig {
 protected:
  void Attach() override { Adapter = std::make_unique<TIICBase>(); }
};

inline std::unique_ptr<TBurnRig> MakeRig(TBoard board) {
  switch (board) {
    case TBoard::Parallel:
      return std::make_unique<TParallelRig>();
    case TBoard::Ftdi:
      return std::make_unique<TFtdiRig>();
    case TBoard::CyUsb:
      return std::make_unique<TCyUsbRig>();
    case TBoard::Bare:
      return std::make_unique<TBareRig>();
  }
  return nullptr;
}

class TSoakGroup {
 public:
  explicit TSoakGroup(TGroupKind kind) : Kind(kind), Rig(MakeRig(kind.Board)) {
    Rig->Use(Kind.Chip == TChip::Mtv512 ? "mtv512" : "rtd2120");
    Plugin = std::make_unique<burntest::TMcuPlugin>(Kind.Chip == TChip::Mtv512 ? "Mondrake.so"
                                                                               : "Quillet_2120.so");
    Faulty.ChipFault = [this](const TFault& f) { ChipFault(f); };
  }
  ~TSoakGroup() {
    Plugin.reset();
    Rig.reset();
  }

  // Writes the images, checks them against a burn without faults and
  // measures how many transfers such a burn takes. Its burns count in Stats.
  ::testing::AssertionResult Prepare() {
    if (Rig->World == nullptr || Rig->Adapter == nullptr)
      return ::testing::AssertionFailure() << "no rig";
    ::testing::AssertionResult bound = Plugin->Bound();
    if (!bound) return bound;
    Images = Kind.Chip == TChip::Mtv512 ? Mtv512Images() : Rtd2120Images();
    for (TImage& im : Images) {
      burntest::PutFile(Rig->Host.Path, im.FileName, im.File);
      FreshChip(false, 0);
      Faulty.Arm(Rig->Adapter.get(), {}, &Rig->World->Bus());
      const bool written = Burn(im);
      const bool expected = Kind.Board != TBoard::Bare && !im.Refused;
      if (written != expected)
        return ::testing::AssertionFailure()
               << im.Name << ": a burn without faults gave " << written;
      if (written && !FlashIs(im))
        return ::testing::AssertionFailure()
               << im.Name << ": a burn without faults left other bytes";
      if (Kind.Chip == TChip::Rtd2120 && !im.Refused) {
        // The plug-in's own copy of what it programs agrees with the test's.
        const Bytes dump = burntest::ReadFile(Rig->Host.Path + "/cache/Zorfel/1.bin");
        if (dump.size() != 0x18000 ||
            !std::equal(im.Flash[0].begin(), im.Flash[0].end(), dump.begin()) ||
            !std::equal(im.Flash[1].begin(), im.Flash[1].begin() + 0x8000, dump.begin() + 0x10000))
          return ::testing::AssertionFailure() << im.Name << ": the plug-in programs another image";
      }
      if (Kind.Board == TBoard::Bare) {
        // Over the bare board a burn stops at its first verdict; where its
        // faults may fall is what a burn told "done" every time goes through.
        std::vector<TFault> lies(2000);
        for (int i = 0; i < 2000; ++i) lies[i] = TFault{TFaultKind::Lie, i, 0, 0, true, 0};
        FreshChip(false, 0);
        Faulty.Arm(Rig->Adapter.get(), lies, &Rig->World->Bus());
        Burn(im);
      }
      im.Transfers = static_cast<int>(Faulty.Log().size());
    }
    return ::testing::AssertionSuccess();
  }

  // One seed's burn; what it found goes into Stats.
  TOutcome Run(std::uint64_t seed) {
    TDice dice(seed);
    std::vector<unsigned> weights;
    for (const TImage& im : Images) weights.push_back(im.Weight);
    const TImage& im = Images[dice.Pick(weights)];
    const bool dirty = dice.OneIn(3);
    FreshChip(dirty, seed);

    std::vector<TFault> plan;
    const int faults = static_cast<int>(dice.Pick({3, 45, 32, 20}));
    const int span = im.Transfers + im.Transfers / 8 + 1;
    for (int i = 0; i < faults; ++i) plan.push_back(RandomFault(dice, span));
    std::string chipFault;
    if (dice.OneIn(16)) chipFault = CorruptChip(dice, im);

    Faulty.Arm(Rig->Adapter.get(), plan, &Rig->World->Bus());
    const bool written = Burn(im);

    ++Stats.Seeds;
    ++(written ? Stats.Successes : Stats.Failures);
    if (plan.empty() && chipFault.empty()) ++Stats.NoFault;
    for (const TFault& f : plan) ++Stats.FaultsInjected[faulttest::Name(f.Kind)];
    if (!chipFault.empty()) ++Stats.FaultsInjected["chip-corrupts-page"];
    TOutcome outcome;
    outcome.Written = written;
    outcome.FlashRight = FlashIs(im);
    outcome.Transfers = Faulty.Log().size();
    outcome.BusTransactions = Rig->World->Bus().Log().size();
    outcome.FlashCrc = FlashCrc();
    if (!written || outcome.FlashRight) return outcome;

    TBreak b;
    b.Seed = seed;
    b.Kind = Classify(im, plan.empty() && chipFault.empty());
    std::ostringstream story;
    story << "seed " << seed << ": " << Name(Kind.Board) << " " << Name(Kind.Chip) << ", image "
          << im.Name << (dirty ? ", chip held old data" : ", chip erased") << ", faults:";
    for (const TFault& f : plan) story << " " << faulttest::Describe(f);
    if (!chipFault.empty()) story << " " << chipFault;
    story << " -> success with other bytes in the flash (" << b.Kind << ")";
    b.Story = story.str();
    if (b.Kind.rfind("bug", 0) == 0) {
      Stats.Bugs.push_back(b);
    } else {
      ++Stats.ByDesign[b.Kind];
      if (Stats.Examples[b.Kind].size() < 2) Stats.Examples[b.Kind].push_back(b.Story);
    }
    outcome.Kind = b.Kind;
    return outcome;
  }

  TGroupKind Kind;
  std::unique_ptr<TBurnRig> Rig;
  std::unique_ptr<burntest::TMcuPlugin> Plugin;
  faulttest::TFaultyAdapter Faulty;
  std::vector<TImage> Images;
  TStats Stats;

 private:
  static std::int64_t Micros() { return Clock().MonotonicMicros(); }

  // The chip as after power-up: erased, or holding an older firmware.
  void FreshChip(bool dirty, std::uint64_t seed) {
    TDice old(seed ^ 0x01D);
    if (Kind.Chip == TChip::Mtv512) {
      sim::Mtv512Model& chip = *Rig->World->Mtv512();
      chip = sim::Mtv512Model(Micros);
      if (dirty) {
        const Bytes b = old.Random(0x10000);
        std::copy(b.begin(), b.end(), chip.Flash().begin());
      }
    } else {
      sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
      chip = sim::Rtd2120Model(Micros);
      if (dirty)
        for (int bank = 0; bank < 2; ++bank) chip.Bank(bank) = old.Random(0x10000);
    }
  }

  void ChipFault(const TFault& f) {
    if (Kind.Chip == TChip::Mtv512) {
      sim::Mtv512Model& chip = *Rig->World->Mtv512();
      if (f.Kind == TFaultKind::Vanish) chip.Faults.NoAnswer = true;
      if (f.Kind == TFaultKind::StickChip) chip.Faults.StuckBusy = true;
    } else {
      sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
      if (f.Kind == TFaultKind::Vanish) chip.Faults.NoAnswer = true;
      if (f.Kind == TFaultKind::StickChip) {
        bool* bits[4] = {&chip.Faults.StuckErase, &chip.Faults.StuckPage, &chip.Faults.StuckAddress,
                         &chip.Faults.StuckCrc};
        *bits[f.Byte % 4] = true;
      }
    }
  }

  std::string CorruptChip(TDice& dice, const TImage& im) {
    if (Kind.Chip == TChip::Mtv512) {
      const int page = static_cast<int>(dice.Below(static_cast<unsigned>(Pages(im.Length) + 1)));
      Rig->World->Mtv512()->Faults.CorruptPage = page;
      return "chip-corrupts-page " + std::to_string(page);
    }
    sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
    chip.Faults.CorruptBank = static_cast<int>(dice.Below(2));
    const int checked = chip.Faults.CorruptBank == 0 ? im.Layout.Bank0Check : im.Layout.Bank1Check;
    chip.Faults.CorruptPage =
        static_cast<int>(dice.Below(static_cast<unsigned>(Pages(checked) + 1)));
    return "chip-corrupts-page " + std::to_string(chip.Faults.CorruptBank) + ":" +
           std::to_string(chip.Faults.CorruptPage);
  }

  static TFault RandomFault(TDice& d, int span) {
    static const std::vector<unsigned> weights = {16, 12, 10, 10, 12, 10, 6, 4, 6};
    TFault f;
    f.Kind = static_cast<TFaultKind>(d.Pick(weights));
    f.At = static_cast<int>(d.Below(static_cast<unsigned>(span)));
    f.Mask = static_cast<std::uint8_t>(1u << d.Below(8));
    if (d.OneIn(8)) f.Mask = static_cast<std::uint8_t>(f.Mask | 1u << d.Below(8));
    f.Claim = d.OneIn(2);
    f.Keep = static_cast<int>(d.Below(300));
    switch (f.Kind) {
      case TFaultKind::FlipWritten:
        f.Byte = static_cast<int>(d.Below(4) == 0 ? d.Below(300) : d.Below(4));
        break;
      case TFaultKind::FlipRead:
        f.Byte = static_cast<int>(d.Below(5));
        break;
      case TFaultKind::StickChip:
        f.Byte = static_cast<int>(d.Below(4));
        break;
      case TFaultKind::StatusBusy:
      case TFaultKind::StatusReady: {
        static const std::uint8_t masks[4] = {0x80, 0x10, 0x08, 0x02};
        f.Mask = masks[d.Below(4)];
        break;
      }
      default:
        break;
    }
    return f;
  }

  bool Burn(const TImage& im) {
    ++Stats.Burns;
    TStringList log;
    Plugin->Api.Lend(&Faulty, &Rig->Form, &log);
    const bool written = Plugin->Api.Write((Rig->Host.Path + "/" + im.FileName).c_str());
    Application->ProcessMessages();
    Rig->Form.Received.clear();
    return written;
  }

  std::uint16_t FlashCrc() const {
    if (Kind.Chip == TChip::Mtv512)
      return burntest::Crc16(Rig->World->Mtv512()->Flash().data(), 0x10000);
    const sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
    return burntest::Crc16(chip.Bank(1).data(), 0x10000,
                           burntest::Crc16(chip.Bank(0).data(), 0x10000));
  }

  bool FlashIs(const TImage& im) const {
    if (Kind.Chip == TChip::Mtv512) {
      const auto& flash = Rig->World->Mtv512()->Flash();
      return std::equal(flash.begin(), flash.end(), im.Flash[0].begin());
    }
    const sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
    return chip.Bank(0) == im.Flash[0] && chip.Bank(1) == im.Flash[1];
  }

  // Why a burn that left the wrong flash reported success.
  std::string Classify(const TImage& im, bool faultless) const {
    if (faultless) return "bug: no fault at all";
    const std::vector<faulttest::TTransfer>& log = Faulty.Log();
    const std::vector<sim::Transaction>& bus = Rig->World->Bus().Log();
    // The reads whose bytes decided the burn, each with the write that
    // pointed the chip at the register (RTD2120).
    std::vector<std::pair<int, int>> decisive;
    for (int i = 0; i < static_cast<int>(log.size()); ++i) {
      const faulttest::TTransfer& t = log[i];
      if (!t.Read) continue;
      if (Kind.Chip == TChip::Mtv512 && (t.Address | 1) == 0x97) decisive.emplace_back(i, -1);
      if (Kind.Chip == TChip::Rtd2120 && i > 0 && !log[i - 1].Read && log[i - 1].Address == 0x94 &&
          log[i - 1].Meant == Bytes{0xA3})
        decisive.emplace_back(i, i - 1);
    }
    if (decisive.empty()) return "bug: success without reading the chip's check";
    bool notTheChips = false;
    for (auto [r, p] : decisive) {
      const faulttest::TTransfer& t = log[r];
      const faulttest::TTransfer* pointer = p >= 0 ? &log[p] : nullptr;
      if (!t.Reported || (pointer != nullptr && !pointer->Reported))
        return "bug: a check value taken from a transfer the board reported failed";
      if (t.FalseSuccess() || t.BytesAltered ||
          (pointer != nullptr && (pointer->FalseSuccess() || pointer->BytesAltered))) {
        notTheChips = true;
        continue;
      }
      for (const faulttest::TTransfer* u : {&t, pointer})
        if (u != nullptr && (u->BusIndex < 0 || !bus[u->BusIndex].AddressAcked))
          return "bug: the board reported success for a transfer no chip answered";
    }
    if (notTheChips) return "check value not the chip's (a fault no board reports)";

    if (Kind.Chip == TChip::Rtd2120) {
      const sim::Rtd2120Model& chip = *Rig->World->Rtd2120();
      const int checked[2] = {im.Layout.Bank0Check, im.Layout.Bank1Check};
      for (int bank = 0; bank < 2; ++bank)
        if (!std::equal(im.Flash[bank].begin(), im.Flash[bank].begin() + checked[bank],
                        chip.Bank(bank).begin()))
          return "RTD2120 CRC-8 collision";
      return "RTD2120 flash wrong outside the checked range";
    }
    const auto& flash = Rig->World->Mtv512()->Flash();
    if (std::equal(im.Flash[0].begin(), im.Flash[0].begin() + im.Length, flash.begin()))
      return "MTV512 flash wrong beyond the image";
    for (const faulttest::TTransfer& t : log)
      if (!t.Read && t.Meant.size() == 2 && t.Meant[0] == 0xA0 && t.Sent.size() == 2 &&
          t.Sent[1] != t.Meant[1])
        return "MTV512 page at another address (its CRC covers the bytes stored, not where)";
    // What the chip stored, even nothing at all (0xFFFF), has the image's CRC.
    return "MTV512 CRC-16 collision";
  }
};

}  // namespace soak
