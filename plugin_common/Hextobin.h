#pragma once
// Image-file loader shared by the plug-ins: Intel HEX (".hex", ".h00",
// ".h01", any letter case) or raw bytes (every other name) into one bank
// buffer of at most 65,535 bytes.
//
// What the loader keeps from the files it was written for:
// - Capacity is 65,535 bytes (offsets 0x0000-0xFFFE), not 65,536, in both
//   branches: a longer raw file is cut, a HEX byte addressed at 0xFFFF or
//   beyond is dropped while the rest of its record loads.
// - HEX lines are read in pieces of at most 255 characters (line end
//   included, a carriage return stays in the line); each piece counts as a
//   line. Pieces under 5 characters are skipped.
// - The load ends at a line starting with exactly ":00000001FF", at the end
//   of the file, or at the first rejected line. Only data records with
//   16-bit addresses load: the record type is not looked at and not summed,
//   so every other record type (and an end record spelt otherwise, such as
//   ":00000001ff") is rejected and ends the load.
// - Data bytes are stored as they convert, so a rejected record may leave
//   some of its bytes in the image below the length already reached.
#include <memory>
#include <string>

// Capacity of one loaded image.
constexpr int ImageCapacity = 0xFFFF;

// Loads `FileName` into `Buffer` (at least ImageCapacity bytes) from offset 0
// and stores the number of bytes loaded through `Length`.
//
// HEX: Length is the largest record end (address + byte count) of the
// records accepted, at most 65,535; bytes of the image below Length that no
// record wrote are 0x00; the caller's buffer from Length on is not written.
// Raw: Length is the file size, at most 65,535.
// A file that cannot be opened (missing, no permission, or anything but a
// regular file: a folder, a named pipe, a device) gives Length 0 and leaves
// Buffer untouched, without waiting on the file.
//
// `Whole` (optional) tells whether the image is the file's complete content:
// true when the file was read to its end or to its end record (also an end
// record spelt in lower case or with another address, which yields the same
// image), false when it could not be opened, a read failed part-way, or a
// HEX line was rejected before the end. The capacity cut above does not make
// a load partial. Callers that burn the image must refuse it when Whole is
// false; callers that pass no flag get the length alone, as before.
//
// `TopByte` (optional) receives the file's byte at offset 0xFFFF, the one
// the capacity leaves out of the image: 0 to 255, or -1 when the file has
// none (a raw file of at most 65,535 bytes, a HEX file without a data byte
// addressed there). A 64 KB chip holds 0xFF there once erased, so a caller
// that burns the whole chip can tell whether what it burns is still all of
// the file. Buffer, Length and Whole are the same with or without it.
void LoadImageFile(const std::string& FileName, unsigned char* Buffer, int* Length,
                   bool* Whole = nullptr, int* TopByte = nullptr);

// Intel HEX reader behind LoadImageFile.
class VoHexToBin {
 public:
  VoHexToBin();
  ~VoHexToBin();
  VoHexToBin(const VoHexToBin&) = delete;
  VoHexToBin& operator=(const VoHexToBin&) = delete;

  // Reads the file into Buffer and Length and sets Ok and Whole. A file
  // that cannot be opened leaves Buffer and Length as they were.
  void LoadHexFile(const std::string& FileName);
  // Takes one line (a piece as read, line end included) apart, stores its
  // data bytes and updates Length; false when the record is rejected.
  bool ParseHexLine(const std::string& Line);

  std::string FileName;  // not used by the reader
  // Largest accepted record end over all loads of this object, at most
  // ImageCapacity; a new load does not reset it.
  int Length = 0;
  // Last load ended at the exact end record or at the end of the file.
  bool Ok = false;
  // ImageCapacity bytes; zero-filled on construction and by every load that
  // opens its file.
  std::unique_ptr<unsigned char[]> Buffer;
  // Last load read the whole file: as Ok, but an end record in another
  // spelling counts as the end, and a read error does not.
  bool Whole = false;
  // The last data byte addressed at 0xFFFF (ImageCapacity), which Buffer
  // has no room for, or -1 when the last load had none.
  int TopByte = -1;
};
