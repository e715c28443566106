// Throughput of the image loaders: BRN payload decoding, a whole BRN file,
// a BRN file far larger than its banks, and a full 64 KB image as Intel HEX
// and as raw bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BrnWriter.h"
#include "Brnunit.h"
#include "Hextobin.h"
#include "ScratchFolder.h"
#include "Vlcunit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A typical bank pair: code and tables in front, erased flash (0xFF) behind.
Bytes Banks(double usedFraction) {
  std::mt19937 random(7);
  Bytes banks(2 * BrnBankSize, 0xFF);
  const auto used = static_cast<std::size_t>(BrnBankSize * usedFraction);
  for (std::size_t bank = 0; bank < 2; ++bank)
    for (std::size_t i = 0; i < used; ++i)
      banks[bank * BrnBankSize + i] = static_cast<std::uint8_t>(random());
  return banks;
}

// Arg: percent of each bank that holds data (the rest erased).
void BM_BrnDecode(benchmark::State& state) {
  const Bytes banks = Banks(static_cast<double>(state.range(0)) / 100.0);
  const Bytes payload = brntest::EncodeBytes(banks.data(), banks.size());
  TVLCDecode decoder;
  decoder.SetInput(payload.data(), payload.size());
  for (auto _ : state) {
    std::size_t count = 0;
    auto out = decoder.Decode(&count);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * banks.size()));
  state.counters["payload_KB"] = static_cast<double>(payload.size()) / 1024.0;
}
BENCHMARK(BM_BrnDecode)->Arg(0)->Arg(50)->Arg(100);

void BM_LoadBrnFile(benchmark::State& state) {
  const Bytes banks = Banks(0.5);
  const Bytes file = brntest::Container(brntest::EncodeBytes(banks.data(), banks.size()));
  TScratchFolder scratch{"zorfel-bench"};
  const std::string path = scratch.Put("image.brn", std::string(file.begin(), file.end()));
  Bytes bank0(BrnBankSize), bank1(BrnBankSize);
  for (auto _ : state) {
    if (!LoadBrnFile(path, bank0.data(), bank1.data())) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * banks.size()));
}
BENCHMARK(BM_LoadBrnFile);

// Arg: payload MB. The banks, then 0xFF bytes (codes for four zero bytes
// each, all decoded and judged) to the payload's size: the time a burn
// waits before its first page for such a file.
void BM_LoadLargeBrnFile(benchmark::State& state) {
  const Bytes banks = Banks(0.5);
  brntest::TBrnWriter w;
  for (std::uint8_t b : banks) w.Byte(b);
  w.Bits(std::string((8 - w.BitLength() % 8) % 8, '1'));
  Bytes payload = w.Payload();
  payload.resize(static_cast<std::size_t>(state.range(0)) << 20, 0xFF);
  TScratchFolder scratch{"zorfel-bench"};
  const std::string path = scratch.Put("large.brn", brntest::Container(payload));
  payload = Bytes();
  Bytes bank0(BrnBankSize), bank1(BrnBankSize);
  for (auto _ : state) {
    if (!LoadBrnFile(path, bank0.data(), bank1.data())) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) << 20);
}
BENCHMARK(BM_LoadLargeBrnFile)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

// A full image in 16-byte data records (the common layout), CRLF ends.
std::string FullHexImage() {
  std::mt19937 random(11);
  std::string text;
  char line[64];
  for (unsigned a = 0; a < 0x10000; a += 16) {
    unsigned sum = 16 + (a >> 8) + (a & 0xFF);
    int n = std::snprintf(line, sizeof line, ":10%04X00", a);
    for (int i = 0; i < 16; ++i) {
      const unsigned b = random() & 0xFF;
      sum += b;
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", b);
    }
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\r\n",
                  (0x100 - sum) & 0xFF);
    text += line;
  }
  return text + ":00000001FF\r\n";
}

void BM_LoadImageFileHex(benchmark::State& state) {
  TScratchFolder scratch{"zorfel-bench"};
  const std::string text = FullHexImage();
  const std::string path = scratch.Put("image.hex", text);
  Bytes buffer(0x10000);
  for (auto _ : state) {
    int length = 0;
    bool whole = false;
    LoadImageFile(path, buffer.data(), &length, &whole);
    if (length != 0xFFFF || !whole) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["image_bytes"] = 0xFFFF;
}
BENCHMARK(BM_LoadImageFileHex);

void BM_LoadImageFileRaw(benchmark::State& state) {
  TScratchFolder scratch{"zorfel-bench"};
  const std::string path = scratch.Put("image.bin", std::string(0x10000, '\x5A'));
  Bytes buffer(0x10000);
  for (auto _ : state) {
    int length = 0;
    LoadImageFile(path, buffer.data(), &length);
    if (length != 0xFFFF) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 0xFFFF));
}
BENCHMARK(BM_LoadImageFileRaw);

}  // namespace
