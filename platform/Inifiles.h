#pragma once
// Settings file with the behaviour of the Windows profile functions: every
// read goes to the file, every write lands in it at once; sections and keys
// are matched without regard to case, new ones are appended in order of first
// write, nothing is ever deleted.
#include <string>

#include "Classes.h"
#include "Platformapi.h"
#include "Sysutils.h"

class PLATFORM_API EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class PLATFORM_API TIniFile {
 public:
  explicit TIniFile(const std::string& fileName);
  ~TIniFile();

  const std::string& FileName() const { return Path; }

  // At most 2,047 characters are returned; a missing key gives def.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& ident, int def) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
  // The names of the keys the section holds, in the file's order; none when
  // the section is absent.
  void ReadSection(const std::string& section, TStrings* idents) const;

  // True when `value`, written now, would be read back exactly as it is. The
  // format has no room for a line break, a read drops the blanks (and other
  // control characters) around a value and the quotes enclosing it and
  // gives at most 2,047 characters, and a UTF-16 file holds text only, not
  // bytes that are no UTF-8. Whoever stores a value that must come back
  // whole, such as a file name, asks first.
  bool CanHold(const std::string& value) const;

  // A refused write raises EIniFileException "Unable to write to <path>" and
  // leaves the old file as it was. A write reads and replaces the file under
  // a lock beside it, so writes of other processes at the same time keep
  // their keys; through a symlink it writes where the link leads, also where
  // no file is there yet.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);

 private:
  std::string Path;
};
