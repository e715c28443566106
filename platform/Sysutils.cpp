/*
 * Provides the platform's string, path, file and folder helpers over POSIX calls. Integers are
 * parsed in decimal or hex within the 32-bit range. Case handling is ASCII only. Paths are split
 * at PathDelim. Folder listings match names without regard to case. The program's own path comes
 * from /proc unless a test has set an override, which a mutex shares between its reader and
 * setter.
 */
#include "Sysutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a hex digit already checked by IsHexDigit: 'F' lowers to 'f', and 'f' - 'a' + 10 gives
// 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// An empty override means none is set, so ProgramFileName falls back to /proc.
std::mutex ProgramPathLock;
std::string ProgramPathOverride;

}  // namespace

// Blanks and tabs may lead, but nothing may trail. A sign may come before a '$' or "0x" prefix. On
// false, value is left untouched.
bool TryStrToInt(const std::string& text, int& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= n) return false;

  bool hex = false;
  if (text[i] == '$') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;  // a prefix or sign alone is no number

  if (hex) {
    // Hex covers the whole 32-bit pattern: "$FFFFFFFF" is -1.
    std::uint64_t v = 0;
    for (; i < n; ++i) {
      if (!IsHexDigit(text[i])) return false;
      v = (v << 4) | static_cast<std::uint64_t>(HexValue(text[i]));
      // Checked after each digit, so v stays below 2^32 and the next shift by 4 cannot leave 64
      // bits; a ninth significant digit fails here.
      if (v > 0xFFFFFFFFull) return false;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(v);
    // Negation wraps within 32 bits: "-$1" gives 0xFFFFFFFF, which is -1, and "-$FFFFFFFF" gives
    // 1.
    if (negative) bits = 0u - bits;
    value = static_cast<int>(bits);
    return true;
  }

  std::int64_t v = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // One past INT_MAX is let through so that "-2147483648" can be negated into range;
    // "2147483648" is refused below instead.
    if (v > static_cast<std::int64_t>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  return true;
}

int StrToIntDef(const std::string& text, int def) {
  int v;
  return TryStrToInt(text, v) ? v : def;
}

int StrToInt(const std::string& text) {
  int v;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

std::string IntToStr(long long value) { return std::to_string(value); }

// Bytes outside ASCII letters, such as UTF-8 sequences, are kept as they are.
std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Returns the byte-wise compare of lowercased copies: negative, zero or positive.
int CompareText(const std::string& a, const std::string& b) {
  std::string la = LowerCase(a), lb = LowerCase(b);
  return la.compare(lb);
}

bool SameText(const std::string& a, const std::string& b) {
  // Lowercasing keeps the length, so unequal sizes can never compare equal; the size test only
  // skips the copies.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Every byte up to and including the space counts as blank, so tabs, line breaks and other control
// characters go too.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Keeps the delimiter: "/a/b.txt" gives "/a/", and a bare name gives "".
std::string ExtractFilePath(const std::string& path) {
  std::size_t p = path.rfind(PathDelim);
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  std::size_t p = path.rfind(PathDelim);
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The dot is looked for in the name only, so "/x.d/f" has no extension; "a.tar.gz" gives ".gz",
// dot included.
std::string ExtractFileExt(const std::string& path) {
  std::string name = ExtractFileName(path);
  std::size_t p = name.rfind('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

// "/a/b.txt" with ".ini" gives "/a/b.ini"; a name without a dot gets ext appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  std::string name = ExtractFileName(path);
  std::size_t p = name.rfind('.');
  std::string folder = ExtractFilePath(path);
  return folder + (p == std::string::npos ? name : name.substr(0, p)) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  return path + PathDelim;
}

// Relative paths are joined to the working folder without resolving "." or ".."; if getcwd fails,
// the path comes back unchanged.
std::string ExpandFileName(const std::string& path) {
  if (!path.empty() && path[0] == PathDelim) return path;
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return path;
  return IncludeTrailingPathDelimiter(buf.data()) + path;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, and anything that is not a folder counts, devices and FIFOs included.
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenRegularFile(const std::string& path) {
  if (path.empty()) return -1;
  // No controlling terminal either, should the name be a terminal's.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An exact match wins over any case-insensitive one. Otherwise the first case-insensitive match in
// readdir order is taken. Returns "" when there is none or the folder cannot be opened.
std::string FindNameIgnoringCase(const std::string& folder, const std::string& name) {
  std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == name) {
      found = entry;
      break;
    }
    if (found.empty() && SameText(entry, name)) found = entry;
  }
  closedir(d);
  return found;
}

namespace {

// Wildcard match of a whole name, letters compared without regard to case.
bool MatchesIgnoringCase(const char* pattern, const char* name) {
  // On a mismatch after a '*', the star takes one more character of the name and matching retries
  // from just past that star. "*.txt" against "a.txt" fails at 'a', then matches ".txt" from the
  // second character.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(*pattern)));
    const char n = static_cast<char>(std::tolower(static_cast<unsigned char>(*name)));
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern != '\0' && (*pattern == '?' || p == n)) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (MatchesIgnoringCase(pattern.c_str(), entry.c_str())) names.push_back(entry);
  }
  closedir(d);
  // Names equal but for case are ordered byte-wise, so "A.txt" comes before "a.txt" and the order
  // does not depend on readdir.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // HOME is only taken when absolute; otherwise the password entry of the effective user is used,
  // and "" is returned when neither gives an absolute folder.
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string XdgBaseFolder(const char* variable, const char* underHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const std::string home = HomeFolder();
  // With the variable unset or relative, ("XDG_CONFIG_HOME", ".config") gives home + "/.config",
  // or "" without a home.
  return home.empty() ? std::string() : home + "/" + underHome;
}

std::string ProgramFileName() {
  {
    std::lock_guard<std::mutex> lock(ProgramPathLock);
    if (!ProgramPathOverride.empty()) return ProgramPathOverride;
  }
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the returned length n.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void SetProgramFileNameForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(ProgramPathLock);
  ProgramPathOverride = path;
}
