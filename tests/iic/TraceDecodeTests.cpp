// The line trace as a user opens it: a short burn over each board that moves
// the lines itself, written to ZORFEL_SIM_TRACE, read back by sigrok-cli's
// VCD input and I2C decoder. What the decoder finds, down to the last stop,
// is what the chip's bus saw. Skipped where sigrok-cli is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BurnRigs.h"
#include "Mtv512Model.h"

namespace {

using namespace burntest;

bool SigrokInstalled() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// The transactions sigrok-cli's I2C decoder finds in a VCD file.
std::vector<sim::Transaction> Decode(const std::string& vcd, std::string& output) {
  const std::string command = "sigrok-cli -I vcd -i '" + vcd +
                              "' -P i2c:scl=scl:sda=sda "
                              "-A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:"
                              "data-read:data-write 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<sim::Transaction> out;
  if (pipe == nullptr) return out;
  bool addressSeen = false;
  bool ackPending = false;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    output += line;
    std::string text(line);
    const std::size_t colon = text.find(": ");
    if (colon == std::string::npos) continue;
    text = text.substr(colon + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto value = [&text] {
      return static_cast<std::uint8_t>(std::stoul(text.substr(text.rfind(' ') + 1), nullptr, 16));
    };
    if (text == "Start" || text == "Start repeat") {
      out.emplace_back();
      addressSeen = false;
    } else if (out.empty()) {
      continue;
    } else if (text.rfind("Address write:", 0) == 0 || text.rfind("Address read:", 0) == 0) {
      out.back().AddressByte = static_cast<std::uint8_t>(value() << 1 | (text[8] == 'r' ? 1 : 0));
      addressSeen = true;
      ackPending = true;
    } else if ((text == "ACK" || text == "NACK") && addressSeen && ackPending) {
      out.back().AddressAcked = text == "ACK";
      ackPending = false;
    } else if (text.rfind("Data write:", 0) == 0 || text.rfind("Data read:", 0) == 0) {
      out.back().Data.push_back(value());
    } else if (text == "Stop") {
      out.back().Stopped = true;
    }
  }
  pclose(pipe);
  return out;
}

template <class Rig>
void BurnAndDecode() {
  if (!SigrokInstalled()) GTEST_SKIP() << "sigrok-cli is not installed";
  Rig rig;
  const std::string trace = rig.Host.Path + "/burn.vcd";
  ASSERT_NO_FATAL_FAILURE(rig.Use("mtv512", false, trace));
  rig.World->Bus().SetLogging(true);
  TMcuPlugin plugin("Mondrake.so");
  ASSERT_TRUE(plugin.Bound());
  TStringList log;
  plugin.Api.Lend(rig.Adapter.get(), &rig.Form, &log);
  // Two pages, the second short: ten transactions, the CRC read among them.
  const Bytes image = RandomImage(61, 300);
  ASSERT_TRUE(plugin.Api.Write(PutFile(rig.Host.Path, "short.bin", image).c_str()));
  const std::vector<sim::Transaction> onTheBus = rig.World->Bus().Log();
  ASSERT_EQ(onTheBus.size(), 10u);
  ASSERT_TRUE(onTheBus.back().Stopped);
  // The success stands only on the chip's flash holding the image.
  const auto& flash = rig.World->Mtv512()->Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  rig.End();

  std::string output;
  const std::vector<sim::Transaction> decoded = Decode(trace, output);
  EXPECT_EQ(decoded, onTheBus) << output;
}

TEST(LineTraceDecodedBySigrok, ShortBurnOverTheParallelBoard) { BurnAndDecode<TParallelRig>(); }
TEST(LineTraceDecodedBySigrok, ShortBurnOverTheFtdiBoard) { BurnAndDecode<TFtdiRig>(); }

}  // namespace
