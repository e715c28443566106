// Whether a program holds an FTDI chip's serial port open. libftdi unbinds
// the serial driver from the channel it opens whatever uses the port, so the
// question is put to the system first: the driver's tty sits in sysfs below
// the chip's first interface, and a process that holds it has a link to its
// device among its open files.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "LibftdiBackend.h"

namespace ftd2xx {
namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

bool IsNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The entries of a folder; none when it is missing or cannot be read. A
// process that ends during the scan takes its folders with it, which is no
// error either.
std::vector<fs::path> Entries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path());
  return found;
}

}  // namespace

std::optional<PortUser> FindSerialPortUser(const fs::path& root, const UsbChip& chip) {
  if (chip.Ports.empty()) return std::nullopt;
  // The kernel names a device <bus>-<port>.<port>... and its interfaces
  // <device>:<configuration>.<interface>; channel A is interface 0.
  std::string device = std::to_string(chip.Bus) + "-";
  for (std::size_t i = 0; i < chip.Ports.size(); ++i)
    device += (i == 0 ? "" : ".") + std::to_string(chip.Ports[i]);
  const fs::path devices = root / "sys/bus/usb/devices";
  const std::string configuration = FirstLine(devices / device / "bConfigurationValue");
  if (configuration.empty()) return std::nullopt;
  std::string port;
  for (const fs::path& entry : Entries(devices / (device + ":" + configuration + ".0"))) {
    const std::string name = entry.filename().string();
    if (name.starts_with("ttyUSB")) port = "/dev/" + name;
  }
  if (port.empty()) return std::nullopt;
  // This process counts as any other: it opens no tty itself, so one it
  // holds is the terminal it was started from, which detaching would cut.
  for (const fs::path& process : Entries(root / "proc")) {
    if (!IsNumber(process.filename().string())) continue;
    for (const fs::path& file : Entries(process / "fd")) {
      std::error_code ec;
      if (fs::read_symlink(file, ec) != port || ec) continue;
      return PortUser{port, std::stoi(process.filename().string()), FirstLine(process / "comm")};
    }
  }
  return std::nullopt;
}

}  // namespace ftd2xx
