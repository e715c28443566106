#pragma once
// BRN container: a 256-byte header that starts with the NUL-terminated text
// "ZYR BRN V1.0" (bytes 13-255 carry nothing for us), then a prefix-coded
// payload (Vlcunit.h) that decodes to bank 0 (0x10000 bytes) and bank 1
// (0x10000 bytes); decoded bytes beyond those are ignored.
#include <cstddef>
#include <string>

constexpr std::size_t BrnHeaderSize = 256;
constexpr std::size_t BrnBankSize = 0x10000;
constexpr char BrnMagic[] = "ZYR BRN V1.0";

// Reads the container into the two caller-owned buffers of BrnBankSize
// bytes each. True when both now hold the banks; false when the file is no
// usable container (cannot be opened or is no regular file, shorter than the
// header, wrong magic or terminator, a payload that decodes to fewer than
// two banks or holds a bit run that is no code); on false neither buffer is
// written. The whole payload is read and judged, in pieces: whatever its
// length, only the two banks and a bounded read buffer are held.
bool LoadBrnFile(const std::string& FileName, unsigned char* Bank0, unsigned char* Bank1);
