#include "Hextobin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Sysutils.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is an image: a folder would pass for an empty one, and
// a named pipe or a device would hold the burn, and the window, for good.
FilePtr OpenForReading(const std::string& name) {
  const int fd = OpenRegularFile(name);
  if (fd < 0) return nullptr;
  FilePtr f(fdopen(fd, "rb"));
  if (!f) close(fd);
  return f;
}

// Hands out a HEX file as the pieces the reader takes apart: up to 255
// characters, through the next line feed.
class TPieceReader {
 public:
  explicit TPieceReader(std::FILE* f) : File(f), Chunk(new char[ChunkSize]) {}

  // False at the end of the file or on a read error (see Error).
  bool Next(std::string& piece) {
    piece.clear();
    while (piece.size() < MaxPiece) {
      if (Pos == End && !Fill()) break;
      const char* start = Chunk.get() + Pos;
      const std::size_t room = std::min(MaxPiece - piece.size(), End - Pos);
      const void* lf = std::memchr(start, '\n', room);
      const std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : room;
      piece.append(start, take);
      Pos += take;
      if (lf) break;
    }
    // A piece cut short by a read error is not handed out.
    return !Error && !piece.empty();
  }

  bool Error = false;

 private:
  static constexpr std::size_t MaxPiece = 255;
  static constexpr std::size_t ChunkSize = 64 * 1024;

  bool Fill() {
    Pos = 0;
    End = std::fread(Chunk.get(), 1, ChunkSize, File);
    if (End == 0 && std::ferror(File)) Error = true;
    return End != 0;
  }

  std::FILE* File;
  std::unique_ptr<char[]> Chunk;
  std::size_t Pos = 0;
  std::size_t End = 0;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The field at character positions first .. first + width - 1 (counted from
// 1), as far as the line reaches; at least one character must be there and
// every one present must be a hexadecimal digit.
bool HexField(const std::string& line, std::size_t first, std::size_t width, unsigned& value) {
  const std::size_t begin = first - 1;
  if (begin >= line.size()) return false;
  const std::size_t end = std::min(begin + width, line.size());
  value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// A well-formed end record in any spelling (lower-case digits, another
// address): the reader rejects it, but the file ends there all the same.
bool IsEndRecord(const std::string& line) {
  unsigned n = 0, a = 0, type = 0, check = 0;
  if (!HexField(line, 2, 2, n) || n != 0) return false;
  if (!HexField(line, 4, 4, a) || !HexField(line, 8, 2, type) || type != 1) return false;
  if (!HexField(line, 10, 2, check)) return false;
  return ((a >> 8) + (a & 0xFF) + type + check) % 256 == 0;
}

}  // namespace

VoHexToBin::VoHexToBin() : Buffer(new unsigned char[ImageCapacity]()) {}

VoHexToBin::~VoHexToBin() = default;

void VoHexToBin::LoadHexFile(const std::string& Name) {
  Ok = true;
  Whole = false;
  TopByte = -1;
  FilePtr file = OpenForReading(Name);
  if (!file) {
    Ok = false;
    return;
  }
  std::memset(Buffer.get(), 0, ImageCapacity);

  TPieceReader reader(file.get());
  std::string line;
  line.reserve(256);
  while (reader.Next(line)) {
    if (line.size() < 5) continue;
    if (line.compare(0, 11, ":00000001FF") == 0) {
      Whole = true;
      return;
    }
    if (!ParseHexLine(line)) {
      Ok = false;
      Whole = IsEndRecord(line);
      return;
    }
  }
  // A read error ends the reading as the end of the file does, but what was
  // read is then not the whole file.
  Whole = !reader.Error;
}

bool VoHexToBin::ParseHexLine(const std::string& Line) {
  unsigned n = 0, a = 0, value = 0;
  if (!HexField(Line, 2, 2, n)) return false;
  std::uint8_t sum = static_cast<std::uint8_t>(n);
  if (!HexField(Line, 4, 4, a)) return false;
  sum += static_cast<std::uint8_t>(a >> 8);
  sum += static_cast<std::uint8_t>(a);
  for (unsigned i = 0; i < n; ++i) {
    if (!HexField(Line, 10 + 2 * i, 2, value)) return false;
    if (a + i < static_cast<unsigned>(ImageCapacity))
      Buffer[a + i] = static_cast<unsigned char>(value);
    else if (a + i == static_cast<unsigned>(ImageCapacity))
      TopByte = static_cast<int>(value);
    sum += static_cast<std::uint8_t>(value);
  }
  if (!HexField(Line, 10 + 2 * n, 2, value)) return false;
  sum += static_cast<std::uint8_t>(value);
  if (sum != 0) return false;
  Length =
      std::max(Length, static_cast<int>(std::min(a + n, static_cast<unsigned>(ImageCapacity))));
  return true;
}

void LoadImageFile(const std::string& FileName, unsigned char* Buffer, int* Length, bool* Whole,
                   int* TopByte) {
  const std::string ext = LowerCase(ExtractFileExt(FileName));
  bool whole = false;
  int top = -1;
  if (ext == ".hex" || ext == ".h00" || ext == ".h01") {
    VoHexToBin hex;
    hex.LoadHexFile(FileName);
    *Length = hex.Length;
    std::memcpy(Buffer, hex.Buffer.get(), static_cast<std::size_t>(hex.Length));
    whole = hex.Whole;
    top = hex.TopByte;
  } else if (FilePtr file = OpenForReading(FileName)) {
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(ImageCapacity)) {
      const std::size_t n = std::fread(Buffer + got, 1, ImageCapacity - got, file.get());
      if (n == 0) break;
      got += n;
    }
    *Length = static_cast<int>(got);
    // One byte more, only looked at: it never enters the buffer.
    if (TopByte != nullptr && got == static_cast<std::size_t>(ImageCapacity)) {
      unsigned char next = 0;
      if (std::fread(&next, 1, 1, file.get()) == 1) top = next;
    }
    whole = !std::ferror(file.get());
  } else {
    *Length = 0;
  }
  if (Whole) *Whole = whole;
  if (TopByte) *TopByte = top;
}
