#include "Brnunit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Sysutils.h"
#include "Vlcunit.h"

namespace {

// The payload is read in pieces of this size: a container may be far larger
// than the two banks it yields, and only the banks are kept.
constexpr std::size_t ReadPieceSize = 0x10000;

struct TFd {
  int Fd;
  ~TFd() { close(Fd); }
};

// Up to size bytes; fewer only at the end of the file. -1 on an error.
ssize_t ReadUpTo(int fd, unsigned char* to, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, to + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool LoadBrnFile(const std::string& FileName, unsigned char* Bank0, unsigned char* Bank1) {
  // Only a regular file has a size to go by: a folder is no container, and a
  // named pipe or a device would hold the burn, and the window, for good.
  const int fd = OpenRegularFile(FileName);
  if (fd < 0) return false;
  const TFd file{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const auto fileSize = static_cast<std::size_t>(st.st_size);
  if (fileSize < BrnHeaderSize) return false;

  unsigned char header[BrnHeaderSize] = {};
  if (ReadUpTo(fd, header, BrnHeaderSize) != static_cast<ssize_t>(BrnHeaderSize)) return false;
  // The magic is compared as NUL-terminated text: a longer text that starts
  // with it is another format.
  if (std::memcmp(header, BrnMagic, sizeof BrnMagic) != 0) return false;

  // The payload is the rest of the file as its size gave it when opened. It
  // is judged whole, a bad code in the part past the banks refusing it as
  // one in the banks does, but only the banks are kept: the banks are built
  // apart, so the caller's buffers stay as they were on every failure.
  std::size_t unread = fileSize - BrnHeaderSize;
  const std::unique_ptr<unsigned char[]> piece(new unsigned char[ReadPieceSize]);
  bool readFailed = false;
  const TVlcRefill refill = [&](const unsigned char*& data, std::size_t& size) {
    if (unread == 0) return false;
    const ssize_t n = ReadUpTo(fd, piece.get(), std::min(unread, ReadPieceSize));
    // A file that shrank or failed while being read is not taken as a
    // shorter container.
    if (n <= 0) {
      readFailed = true;
      return false;
    }
    unread -= static_cast<std::size_t>(n);
    data = piece.get();
    size = static_cast<std::size_t>(n);
    return true;
  };
  const std::unique_ptr<unsigned char[]> banks(new unsigned char[2 * BrnBankSize]);
  TVLCDecode decoder;
  decoder.SetInput(nullptr, 0);
  const std::size_t count = decoder.DecodeInto(banks.get(), 2 * BrnBankSize, refill);
  if (readFailed || decoder.BadCode || count < 2 * BrnBankSize) return false;

  std::memcpy(Bank0, banks.get(), BrnBankSize);
  std::memcpy(Bank1, banks.get() + BrnBankSize, BrnBankSize);
  return true;
}
