/*
 * Builds the process-wide simulated world once from the environment and keeps the chip's flash in
 * a file between runs. Get takes the lock only until the world has been decided; after that it
 * returns the published pointer. ResetForTesting clears both, so the next Get decides again. The
 * constructor picks the chip model and lists its flash regions in file order. It wraps the chip in
 * a target whose Stop saves the flash and flushes the trace, then loads or creates the flash file.
 * SaveFlash compares each region with the saved copy and writes only the changed span.
 */
#include "Simworld.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Diagnostics.h"
#include "Mtv512Model.h"
#include "Rtd2120Model.h"

namespace simworld {

namespace {

// Serialises deciding and resetting the world; Get skips it once Decided is set.
std::mutex WorldLock;
std::unique_ptr<TSimWorld> WorldHolder;
std::atomic<TSimWorld*> WorldPtr{nullptr};
// Stays true even when no world was built, so an unknown ZORFEL_SIM is warned about only once
// until ResetForTesting.
std::atomic<bool> Decided{false};
// Only ever incremented, never reset, so a world built after ResetForTesting gets a serial unlike
// every earlier one.
std::uint64_t LastSerial = 0;

std::int64_t PlatformMicros() { return Clock().MonotonicMicros(); }

// ASCII-only lowercasing, so "RTD2120" matches "rtd2120"; every other byte passes unchanged.
std::string Lower(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) out += static_cast<char>(*s >= 'A' && *s <= 'Z' ? *s - 'A' + 'a' : *s);
  return out;
}

// Whole-buffer positional I/O that survives short transfers and signals.
template <typename Transfer, typename Byte>
bool WholeAt(Transfer transfer, int fd, Byte* data, std::size_t size, off_t offset) {
  // A result of 0 returns false instead of looping forever, so a file shorter than asked counts as
  // a failure. Example: for 10 bytes with a first transfer of 4, the next call asks for 6 at
  // offset+4.
  while (size > 0) {
    ssize_t n = transfer(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  return WholeAt(::pwrite, fd, data, size, offset);
}

bool ReadAt(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  return WholeAt(::pread, fd, data, size, offset);
}

}  // namespace

// The chip as the bus sees it, with a look at the flash after every
// transaction: a burn that stops half-way still leaves every finished page in
// the file.
class TPersistingTarget : public sim::I2cTarget {
 public:
  TPersistingTarget(TSimWorld& world, sim::I2cTarget& chip) : World(world), Chip(chip) {}
  bool Claims(std::uint8_t a) const override { return Chip.Claims(a); }
  bool Start(std::uint8_t a, bool read) override { return Chip.Start(a, read); }
  bool WriteByte(std::uint8_t b) override { return Chip.WriteByte(b); }
  std::uint8_t ReadByte(bool ack) override { return Chip.ReadByte(ack); }
  // The chip finishes its transaction before the flash is compared, so the save sees the
  // transaction's last page.
  void Stop() override {
    Chip.Stop();
    World.SaveFlash();
    World.FlushTrace();
  }

 private:
  TSimWorld& World;
  sim::I2cTarget& Chip;
};

struct TSimWorld::TImpl {
  std::unique_ptr<sim::I2cTarget> Chip;
  std::unique_ptr<TPersistingTarget> Attached;
  // The flash, region by region, in file order; asked anew each time, so a
  // model may replace its buffers.
  std::vector<std::function<std::span<std::uint8_t>()>> Regions;
  // The region sizes summed at construction; a flash file of any other size is left alone.
  std::size_t FlashBytes = 0;
  // What the file holds; compared after every transaction.
  std::vector<std::uint8_t> Saved;
  std::string FlashPath;
  // -1 means the flash is not kept, and SaveFlash then returns true without writing.
  int Fd = -1;
  // Limits the warning to the first failed write; later failures still return false.
  bool WriteFailed = false;
  std::ofstream Trace;
};

TSimWorld* TSimWorld::Get() {
  if (Decided.load(std::memory_order_acquire)) return WorldPtr.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(WorldLock);
  // Checked again under the lock because another thread may have decided between the fast-path
  // load and the lock.
  if (!Decided.load(std::memory_order_relaxed)) {
    const char* env = std::getenv("ZORFEL_SIM");
    const std::string chip = env != nullptr ? Lower(env) : std::string();
    if (chip == "rtd2120" || chip == "mtv512") {
      WorldHolder.reset(new TSimWorld(chip, ++LastSerial));
      WorldPtr.store(WorldHolder.get(), std::memory_order_release);
    } else if (!chip.empty()) {
      qCWarning(LogSim,
                "ZORFEL_SIM=\"%s\" names no simulated chip (rtd2120, mtv512); "
                "the boards are driven on the real hardware.",
                env);
    }
    // Stored after WorldPtr with release order, so a caller that sees Decided true on the fast
    // path also sees the pointer.
    Decided.store(true, std::memory_order_release);
  }
  return WorldPtr.load(std::memory_order_acquire);
}

void TSimWorld::ResetForTesting() {
  std::lock_guard<std::mutex> lock(WorldLock);
  WorldPtr.store(nullptr, std::memory_order_release);
  WorldHolder.reset();
  Decided.store(false, std::memory_order_release);
}

TSimWorld::TSimWorld(const std::string& chip, std::uint64_t serial)
    : Name(chip), SerialNo(serial), TheLines(TheBus, PlatformMicros), Impl(new TImpl) {
  if (chip == "rtd2120") {
    auto model = std::make_unique<sim::Rtd2120Model>(PlatformMicros);
    Rtd = model.get();
    sim::Rtd2120Model* m = model.get();
    for (int bank = 0; bank < 2; ++bank)
      Impl->Regions.push_back([m, bank] { return std::span<std::uint8_t>(m->Bank(bank)); });
    Impl->Chip = std::move(model);
  } else {
    auto model = std::make_unique<sim::Mtv512Model>(PlatformMicros);
    Mtv = model.get();
    sim::Mtv512Model* m = model.get();
    Impl->Regions.push_back([m] { return std::span<std::uint8_t>(m->Flash()); });
    Impl->Chip = std::move(model);
  }
  for (const auto& region : Impl->Regions) Impl->FlashBytes += region().size();
  // The wrapper holds references to this world and the chip, and it is what the bus sees instead
  // of the chip itself.
  Impl->Attached = std::make_unique<TPersistingTarget>(*this, *Impl->Chip);
  TheBus.Attach(Impl->Attached.get());
  // A simulated burn makes millions of transactions; nobody reads them back.
  TheBus.SetLogging(false);

  if (const char* path = std::getenv("ZORFEL_SIM_FLASH"); path != nullptr && *path != '\0') {
    Impl->FlashPath = path;
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      qCWarning(LogSim, "cannot open the simulated flash file %s: %s; the flash is not kept.", path,
                std::strerror(errno));
      if (fd >= 0) ::close(fd);
    } else if (st.st_size == 0) {
      // A new file: the erased chip, so the next run finds what this one left.
      Impl->Fd = fd;
      // Fd is set first because SaveFlash returns at once without it; Saved is still empty, so
      // this writes the whole image.
      SaveFlash();
    } else if (static_cast<std::size_t>(st.st_size) != Impl->FlashBytes) {
      qCWarning(LogSim,
                "the simulated flash file %s holds %lld bytes, the simulated %s keeps %zu; "
                "the file is left alone and the flash is not kept.",
                path, static_cast<long long>(st.st_size), chip.c_str(), Impl->FlashBytes);
      ::close(fd);
    } else {
      std::vector<std::uint8_t> image(Impl->FlashBytes);
      if (!ReadAt(fd, image.data(), image.size(), 0)) {
        qCWarning(LogSim, "cannot read the simulated flash file %s; the flash is not kept.", path);
        ::close(fd);
      } else {
        // The image is split into the regions in file order. For rtd2120, bank 1 starts at the
        // offset equal to bank 0's size. Saved then mirrors the file, and the next save writes
        // only the differences.
        std::size_t offset = 0;
        for (const auto& region : Impl->Regions) {
          const std::span<std::uint8_t> r = region();
          std::memcpy(r.data(), image.data() + offset, r.size());
          offset += r.size();
        }
        Impl->Fd = fd;
        Impl->Saved = std::move(image);
      }
    }
  }

  if (const char* path = std::getenv("ZORFEL_SIM_TRACE"); path != nullptr && *path != '\0') {
    // The trace file is truncated at each world's start.
    Impl->Trace.open(path, std::ios::binary | std::ios::trunc);
    if (Impl->Trace) {
      TheLines.StreamVcd(&Impl->Trace);
    } else {
      qCWarning(LogSim, "cannot write the line trace %s: %s", path, std::strerror(errno));
    }
  }
}

TSimWorld::~TSimWorld() {
  // Saves first so the last changes reach the file. The stream is detached before it is closed,
  // and the wrapper is detached before Impl, which owns it, is destroyed.
  SaveFlash();
  if (Impl->Trace.is_open()) {
    TheLines.StreamVcd(nullptr);
    Impl->Trace.close();
  }
  if (Impl->Fd >= 0) ::close(Impl->Fd);
  TheBus.Detach(Impl->Attached.get());
}

bool TSimWorld::SaveFlash() {
  TImpl& s = *Impl;
  if (s.Fd < 0) return true;
  auto failed = [&] {
    if (!s.WriteFailed) {
      qCWarning(LogSim, "cannot write the simulated flash file %s: %s", s.FlashPath.c_str(),
                std::strerror(errno));
      s.WriteFailed = true;
    }
    return false;
  };
  // The sizes differ only while no image has been saved, which happens for a newly created file.
  if (s.Saved.size() != s.FlashBytes) {
    // First save: the whole image.
    std::vector<std::uint8_t> image;
    for (const auto& region : s.Regions) {
      const std::span<std::uint8_t> r = region();
      image.insert(image.end(), r.begin(), r.end());
    }
    if (!WriteAt(s.Fd, image.data(), image.size(), 0)) return failed();
    s.Saved = std::move(image);
    return true;
  }
  // Only the span that changed goes to the file, in place: a page write costs
  // one small write, and a crash loses at most one transaction.
  std::size_t base = 0;
  for (const auto& region : s.Regions) {
    const std::span<std::uint8_t> r = region();
    const std::uint8_t* now = r.data();
    std::uint8_t* saved = s.Saved.data() + base;
    if (std::memcmp(now, saved, r.size()) != 0) {
      // memcmp has found a difference, so both scans stop inside the region. Example: if bytes 5
      // and 9 changed in a region at base 100, then first=5, last=9, and n=5 bytes are written at
      // file offset 105.
      std::size_t first = 0;
      while (now[first] == saved[first]) ++first;
      std::size_t last = r.size() - 1;
      while (now[last] == saved[last]) --last;
      const std::size_t n = last - first + 1;
      if (!WriteAt(s.Fd, now + first, n, static_cast<off_t>(base + first))) return failed();
      // Saved is updated only after the write succeeds, so a failed span is tried again at the
      // next save.
      std::memcpy(saved + first, now + first, n);
    }
    base += r.size();
  }
  return true;
}

void TSimWorld::FlushTrace() {
  // Runs after each transaction, so the trace on disk reaches the last finished transaction.
  if (Impl->Trace.is_open()) Impl->Trace.flush();
}

}  // namespace simworld
