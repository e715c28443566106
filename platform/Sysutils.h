#pragma once
// Text, file-name and exception helpers with the rules the rest of the
// system was written against: 8-bit strings, "0x"/"$" hex, folders ending
// in the path delimiter.
#include <stdexcept>
#include <string>
#include <vector>

#include "Platformapi.h"

// Base of the exceptions the runtime raises; Message is what the standard
// error box shows.
class PLATFORM_API Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Raised by StrToInt for text that is not an integer.
class PLATFORM_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Leading blanks, optional sign, decimal digits or hex after "0x", "0X" or
// "$". Anything else, an empty text or a decimal value outside signed 32
// bits is rejected.
PLATFORM_API bool TryStrToInt(const std::string& text, int& value);
PLATFORM_API int StrToIntDef(const std::string& text, int def);
// Throws EConvertError "'<text>' is not a valid integer value".
PLATFORM_API int StrToInt(const std::string& text);
PLATFORM_API std::string IntToStr(long long value);

PLATFORM_API std::string UpperCase(const std::string& s);
PLATFORM_API std::string LowerCase(const std::string& s);
// ASCII case-insensitive comparison.
PLATFORM_API bool SameText(const std::string& a, const std::string& b);
PLATFORM_API int CompareText(const std::string& a, const std::string& b);
PLATFORM_API std::string Trim(const std::string& s);

constexpr char PathDelim = '/';
// Everything up to and including the last path delimiter ("" when none).
PLATFORM_API std::string ExtractFilePath(const std::string& path);
// The part after the last path delimiter.
PLATFORM_API std::string ExtractFileName(const std::string& path);
// The extension with its dot, taken from the file-name part ("" when none).
PLATFORM_API std::string ExtractFileExt(const std::string& path);
PLATFORM_API std::string ChangeFileExt(const std::string& path, const std::string& ext);
PLATFORM_API std::string IncludeTrailingPathDelimiter(const std::string& path);
PLATFORM_API std::string ExpandFileName(const std::string& path);
// True for an existing file that is not a folder.
PLATFORM_API bool FileExists(const std::string& path);
PLATFORM_API bool DirectoryExists(const std::string& path);
// Opens `path` (through symlinks) for reading and returns the descriptor
// when it names a regular file, else -1. The open itself never waits: a
// named pipe, a device, a socket or a folder is refused by what the opened
// descriptor is, so nothing can take the name's place between a look and
// the open. A pipe would block the open or the reads for good, and the
// others have no bytes of a file to give.
PLATFORM_API int OpenRegularFile(const std::string& path);
// The entry of `folder` whose name equals `name` without regard to case
// ("" when none); an exact match wins. Names in the design were written for a
// file system that ignores case.
PLATFORM_API std::string FindNameIgnoringCase(const std::string& folder, const std::string& name);

// The names in `folder` that match `pattern` ("*" any run of characters,
// "?" one character), without regard to case, in name order without regard
// to case (exact order between names that differ only in case). The design's
// folder search came from a file system that ignores case and returned names
// in that order; Linux's own order is arbitrary and shifts when a file is
// added, which would move indexes saved in the settings.
PLATFORM_API std::vector<std::string> FindFiles(const std::string& folder,
                                                const std::string& pattern);

// The user's home folder: $HOME when it is absolute, else the password
// entry's; empty when neither names an absolute folder.
PLATFORM_API std::string HomeFolder();
// A base folder of the freedesktop layout: the variable when it holds an
// absolute path (a relative one is ignored, as the layout asks), else
// `underHome` below the home folder; empty without a home folder.
PLATFORM_API std::string XdgBaseFolder(const char* variable, const char* underHome);

// Full path of the running program file, symlinks resolved. Inside a
// plug-in library this is still the host's file.
PLATFORM_API std::string ProgramFileName();
// Overrides ProgramFileName() for tests that stand in for the host ("" resets).
PLATFORM_API void SetProgramFileNameForTesting(const std::string& path);
