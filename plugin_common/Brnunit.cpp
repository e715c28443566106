#include "Brnunit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Sysutils.h"
#include "Vlcunit.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ReadExactly(std::FILE* f, unsigned char* to, std::size_t size) {
  return std::fread(to, 1, size, f) == size;
}

}  // namespace

bool LoadBrnFile(const std::string& FileName, unsigned char* Bank0, unsigned char* Bank1) {
  // Only a regular file has a size to go by: a folder is no container, and a
  // named pipe or a device would hold the burn, and the window, for good.
  const int fd = OpenRegularFile(FileName);
  if (fd < 0) return false;
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const auto fileSize = static_cast<std::size_t>(st.st_size);
  if (fileSize < BrnHeaderSize) return false;

  unsigned char header[BrnHeaderSize] = {};
  if (!ReadExactly(file.get(), header, BrnHeaderSize)) return false;
  // The magic is compared as NUL-terminated text: a longer text that starts
  // with it is another format.
  if (std::memcmp(header, BrnMagic, sizeof BrnMagic) != 0) return false;

  const std::size_t payloadSize = fileSize - BrnHeaderSize;
  std::unique_ptr<unsigned char[]> payload(new unsigned char[payloadSize]);
  // A file that shrank or failed while being read is not taken as a shorter
  // container.
  if (!ReadExactly(file.get(), payload.get(), payloadSize)) return false;
  file.reset();

  TVLCDecode decoder;
  decoder.SetInput(payload.get(), payloadSize);
  std::size_t count = 0;
  const std::unique_ptr<unsigned char[]> decoded = decoder.Decode(&count);
  if (decoder.BadCode || count < 2 * BrnBankSize) return false;

  std::memcpy(Bank0, decoded.get(), BrnBankSize);
  std::memcpy(Bank1, decoded.get() + BrnBankSize, BrnBankSize);
  return true;
}
