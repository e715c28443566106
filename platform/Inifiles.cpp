#include "Inifiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Atomicfile.h"
#include "Clock.h"
#include "Diagnostics.h"

// A small editor of profile files rather than a general ini library: the
// profile functions leave every line they do not touch exactly as it was
// (comments, odd lines, duplicates, line ends, even bytes that are no valid
// text), take the first of duplicate sections and keys, and add new keys at
// the end of their section. A parse-and-rewrite library would merge, reorder
// or drop such lines on the first write.
namespace {

constexpr std::size_t MaxRead = 2047;

// The encodings the profile functions recognise by a byte-order mark; a
// file without one is 8-bit text.
enum class Encoding { Bytes, Utf8, Utf16Le, Utf16Be };

struct Line {
  std::string Text;  // the line's text as UTF-8 (8-bit files: as it is), without its end
  std::string Eol;   // "\n", "\r", "\r\n", or empty for a last line without one
  std::string Raw;   // the line's bytes in the file, end included, while it is untouched
  bool Edited = false;
};

struct Document {
  Encoding Enc = Encoding::Bytes;
  std::string Bom;
  std::vector<Line> Lines;
  std::string Eol = "\n";  // for new lines: the file's first line end
  std::string Tail;        // an odd last byte of a UTF-16 file, which is no character
  bool Unreadable = false;
};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A surrogate without its partner reads as U+FFFD; the line's bytes stay in
// the file all the same.
std::string FromUtf16(const std::u16string& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
        u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// A byte that starts no valid UTF-8 sequence is written as U+FFFD.
std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0x80) {
      n = 0;
    }
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && n == 3) ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    if (ok && n == 4) ok = cp >= 0x10000 && cp <= 0x10FFFF;
    if (!ok) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

std::size_t UnitSize(Encoding enc) {
  return enc == Encoding::Utf16Le || enc == Encoding::Utf16Be ? 2 : 1;
}

char16_t UnitAt(const std::string& bytes, std::size_t pos, Encoding enc) {
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (UnitSize(enc) == 1) return b0;
  const auto b1 = static_cast<unsigned char>(bytes[pos + 1]);
  return static_cast<char16_t>(enc == Encoding::Utf16Le ? b0 | (b1 << 8) : (b0 << 8) | b1);
}

std::string Decode(const std::string& bytes, std::size_t from, std::size_t to, Encoding enc) {
  if (UnitSize(enc) == 1) return bytes.substr(from, to - from);
  std::u16string units;
  for (std::size_t p = from; p < to; p += 2) units += UnitAt(bytes, p, enc);
  return FromUtf16(units);
}

std::string Encode(const std::string& text, Encoding enc) {
  if (UnitSize(enc) == 1) return text;
  std::string out;
  for (char16_t u : ToUtf16(text)) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += enc == Encoding::Utf16Le ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

bool ReadAll(int fd, std::string& text) {
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteAllAt(int fd, const std::string& text, std::size_t from) {
  while (from < text.size()) {
    ssize_t n = pwrite(fd, text.data() + from, text.size() - from, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += static_cast<std::size_t>(n);
  }
  return true;
}

// CR, LF and CR LF all end a line, as for the profile functions; the file's
// first line end is the style of the lines a write adds.
Document Parse(const std::string& bytes) {
  Document doc;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    doc.Enc = Encoding::Utf8;
  else if (bytes.compare(0, 2, "\xFF\xFE") == 0)
    doc.Enc = Encoding::Utf16Le;
  else if (bytes.compare(0, 2, "\xFE\xFF") == 0)
    doc.Enc = Encoding::Utf16Be;
  const std::size_t start = doc.Enc == Encoding::Utf8 ? 3 : doc.Enc == Encoding::Bytes ? 0 : 2;
  doc.Bom = bytes.substr(0, start);
  const std::size_t unit = UnitSize(doc.Enc);
  const std::size_t end = start + (bytes.size() - start) / unit * unit;
  doc.Tail = bytes.substr(end);

  bool eolSeen = false;
  std::size_t lineStart = start;
  auto addLine = [&](std::size_t textEnd, std::size_t lineEnd) {
    Line line;
    line.Text = Decode(bytes, lineStart, textEnd, doc.Enc);
    line.Eol = Decode(bytes, textEnd, lineEnd, doc.Enc);
    line.Raw = bytes.substr(lineStart, lineEnd - lineStart);
    if (!eolSeen && !line.Eol.empty()) {
      doc.Eol = line.Eol;
      eolSeen = true;
    }
    doc.Lines.push_back(std::move(line));
    lineStart = lineEnd;
  };
  for (std::size_t p = start; p < end;) {
    const char16_t c = UnitAt(bytes, p, doc.Enc);
    const std::size_t textEnd = p;
    p += unit;
    if (c != u'\r' && c != u'\n') continue;
    if (c == u'\r' && p < end && UnitAt(bytes, p, doc.Enc) == u'\n') p += unit;
    addLine(textEnd, p);
  }
  if (lineStart < end) addLine(end, end);
  return doc;
}

// A missing file reads as empty; one that exists but cannot be read is
// marked, so that a write does not replace text it never saw. Only a
// regular file is read: a named pipe in its place would hold the program
// until somebody wrote into it, and a device may never end.
Document Load(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Document doc;
    doc.Unreadable = errno != ENOENT && errno != ENOTDIR;
    return doc;
  }
  std::string bytes;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, bytes);
  close(fd);
  if (!ok) {
    Document doc;
    doc.Unreadable = true;
    return doc;
  }
  return Parse(bytes);
}

std::string Serialize(const Document& doc) {
  std::string out = doc.Bom;
  for (const Line& line : doc.Lines)
    out += line.Edited ? Encode(line.Text + line.Eol, doc.Enc) : line.Raw;
  return out + doc.Tail;
}

void InsertLine(Document& doc, std::size_t at, const std::string& text) {
  if (at > 0 && doc.Lines[at - 1].Eol.empty()) {
    Line& before = doc.Lines[at - 1];
    before.Eol = doc.Eol;
    if (!before.Edited) before.Raw += Encode(doc.Eol, doc.Enc);
  }
  Line line;
  line.Text = text;
  line.Eol = doc.Eol;
  line.Edited = true;
  doc.Lines.insert(doc.Lines.begin() + static_cast<long>(at), std::move(line));
}

// The section name of a section line, or false. A line without its closing
// bracket ("[APP" typed by hand) names a section with the rest of the line,
// as the profile functions of current Windows read it.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

// Index of the first line of the first matching section's body (after its
// header) and one past its last line; false when the section is absent.
bool FindSection(const Document& doc, const std::string& section, std::size_t& begin,
                 std::size_t& end) {
  std::string name;
  for (std::size_t i = 0; i < doc.Lines.size(); ++i) {
    if (SectionName(doc.Lines[i].Text, name) && SameText(name, section)) {
      begin = i + 1;
      end = begin;
      while (end < doc.Lines.size() && !SectionName(doc.Lines[end].Text, name)) ++end;
      return true;
    }
  }
  return false;
}

bool FindKey(const Document& doc, std::size_t begin, std::size_t end, const std::string& ident,
             std::size_t& index, std::string& value) {
  std::string key;
  for (std::size_t i = begin; i < end; ++i) {
    if (KeyLine(doc.Lines[i].Text, key, value) && SameText(key, ident)) {
      index = i;
      return true;
    }
  }
  return false;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Windows honours the read-only attribute whoever asks; the nearest thing here
// is a file or folder without any write bit, which root would otherwise
// overwrite without a word.
bool WriteRefused(const std::string& path, const std::string& folder) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)
      return true;
  }
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if ((st.st_mode & 0222) == 0 || access(folder.c_str(), W_OK | X_OK) != 0) return true;
  return false;
}

// Rewrites the file through its own inode, for a file whose owner or mode a
// replacement cannot be given (a user saving a file another user owns), as
// the profile functions always write. Only the bytes from the first change
// on are written, and room for a longer file is reserved before any of them,
// so that a failure spoils as little of the old text as it can.
bool WriteInPlace(const std::string& target, const struct stat& seen, const std::string& text) {
  // Not through a symlink, nor into any file put in this one's place since
  // it was looked at.
  int fd = open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string old;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev &&
            st.st_ino == seen.st_ino && ReadAll(fd, old);
  if (ok && text.size() > old.size() &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0)
    ok = errno == EOPNOTSUPP || errno == ENOSYS;  // no reservation to be had: write all the same
  if (ok) {
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), old.begin(), old.end()).first - text.begin());
    ok = WriteAllAt(fd, text, same);
  }
  if (ok && text.size() < old.size()) ok = ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok;
}

// As many symlinks as the system itself follows in one path.
constexpr int MaxLinks = 40;

// Where a save of `path` writes: the file itself, or where the symlinks
// standing at it lead, one after the other, also when the last one leads to
// no file yet (a dotfiles link made before first use). A relative link
// leads on from its own folder. False for a chain longer than MaxLinks (a
// loop) or a link that cannot be read.
bool FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= MaxLinks; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> to(PATH_MAX);
    const ssize_t n = readlink(target.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return false;
    const std::string text(to.data(), static_cast<std::size_t>(n));
    target = text[0] == '/' ? text : ExtractFilePath(target) + text;
  }
  return false;
}

std::string FolderOf(const std::string& target) {
  const std::string folder = ExtractFilePath(target);
  return folder.empty() ? "./" : folder;
}

// How long a save waits for another copy's save, and how often it looks.
// Through the platform clock, so a test of a holder that never lets go runs
// at once.
constexpr std::int64_t LockWaitMs = 5000;
constexpr std::uint32_t LockRetryMs = 2;

// Opens a file to lock, never through a link; for writing where it may be,
// as where flock is carried out as a record lock (NFS) only a file open for
// writing can be locked exclusively.
int OpenToLock(const std::string& path, int create) {
  constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = open(path.c_str(), O_RDWR | create | Flags, 0666);
  if (fd >= 0 || errno != EACCES) return fd;
  // Not O_CREAT again: in a sticky folder a lock file of another user can
  // be opened only so.
  return open(path.c_str(), O_RDONLY | Flags);
}

// Holds, for its lifetime, the lock that orders the read-modify-writes of
// one settings file among all copies of the program: an flock on a hidden
// file beside it. That file is never removed (a lock file removed while
// another copy waits on it would let a third lock a new one), and its name
// is not of the temporaries' form, so no sweep takes it. Where it cannot be
// opened or made, the lock is on the settings file itself, which serves
// where the file is written in place. A copy that holds the lock and never
// lets go (a frozen one) costs a wait of LockWaitMs, then the save goes on
// without the lock.
class TSaveLock {
 public:
  explicit TSaveLock(const std::string& target) {
    const std::string lockPath = FolderOf(target) + "." + ExtractFileName(target) + ".lock";
    std::string held = lockPath;
    Fd = OpenToLock(lockPath, O_CREAT);
    if (Fd < 0) {
      held = target;
      Fd = OpenToLock(target, 0);
    }
    if (Fd < 0) return;
    const std::int64_t start = Clock().MonotonicMicros();
    while (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      // A file system that keeps no locks leaves the save as it was.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (Clock().MonotonicMicros() - start >= LockWaitMs * 1000) {
        qCWarning(LogSettings,
                  "%s has been locked by another copy for %d s; saving without the lock",
                  held.c_str(), static_cast<int>(LockWaitMs / 1000));
        return;
      }
      Sleep(LockRetryMs);
    }
  }
  ~TSaveLock() {
    if (Fd >= 0) close(Fd);  // the only descriptor: closing it lets go
  }
  TSaveLock(const TSaveLock&) = delete;
  TSaveLock& operator=(const TSaveLock&) = delete;

 private:
  int Fd = -1;
};

// Writes the whole file to a temporary file beside the target, gives it the
// old file's owner, group, mode and extended attributes, and renames it over
// the target, so a reader or a crash never sees half a file and a save by
// another user (root above all) does not take the file away from its owner.
// The target is no link (FollowLinks); the caller holds its TSaveLock.
bool Save(const std::string& target, const std::string& text) {
  // What saves killed midway left beside the file goes first: a full copy
  // of the file each, which would also take the room this save needs.
  RemoveStaleTemporaries(target);

  const int oldFd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (oldFd < 0 && errno != ENOENT) return false;
  const bool exists = oldFd >= 0;
  struct stat old;
  TReplaceAttributes attributes;
  if (exists) {
    if (fstat(oldFd, &old) != 0) {
      close(oldFd);
      return false;
    }
    attributes.Mode = old.st_mode & 07777;
    attributes.Exact = true;
    attributes.Owner = old.st_uid;
    attributes.Group = old.st_gid;
    attributes.AttributesOf = oldFd;
  } else {
    attributes.Mode = 0666;  // less the umask, as any new file
  }
  bool saved = false;
  switch (ReplaceFile(target, text, attributes)) {
    case TReplaceResult::Replaced:
      saved = true;
      break;
    case TReplaceResult::AttributesRefused:
      saved = exists && WriteInPlace(target, old, text);
      break;
    case TReplaceResult::Failed:
      break;
  }
  if (exists) close(oldFd);
  return saved;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : Path(fileName) {}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
  Document doc = Load(Path);
  std::size_t begin, end, index;
  std::string value;
  if (!FindSection(doc, section, begin, end) || !FindKey(doc, begin, end, ident, index, value))
    return def.substr(0, std::min(def.size(), MaxRead));
  value = Unquote(value);
  if (value.size() > MaxRead) value.resize(MaxRead);
  return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const {
  return StrToIntDef(ReadString(section, ident, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::ReadSection(const std::string& section, TStrings* idents) const {
  idents->Clear();
  Document doc = Load(Path);
  std::size_t begin, end;
  if (!FindSection(doc, section, begin, end)) return;
  std::string key, value;
  for (std::size_t i = begin; i < end; ++i)
    if (KeyLine(doc.Lines[i].Text, key, value)) idents->Add(key);
}

bool TIniFile::CanHold(const std::string& value) const {
  if (value.find_first_of("\r\n") != std::string::npos || value.size() > MaxRead) return false;
  if (Unquote(Trim(value)) != value) return false;
  const Encoding enc = Load(Path).Enc;
  const std::string stored = Encode(value, enc);
  return Decode(stored, 0, stored.size(), enc) == value;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  // A line break would end the value early and let the rest of it pose as
  // further keys; the profile format has no escape for it.
  std::string v = value.substr(0, value.find_first_of("\r\n"));
  std::string target;
  if (!FollowLinks(Path, target) || WriteRefused(target, FolderOf(target)))
    throw EIniFileException("Unable to write to " + Path);
  // From the read to the replacement: another copy's write in between would
  // be lost with this one's replacement.
  TSaveLock lock(target);
  Document doc = Load(target);
  if (doc.Unreadable) throw EIniFileException("Unable to write to " + Path);
  std::size_t begin, end, index;
  std::string old;
  if (FindSection(doc, section, begin, end)) {
    if (FindKey(doc, begin, end, ident, index, old)) {
      Line& line = doc.Lines[index];
      line.Text = Trim(line.Text.substr(0, line.Text.find('='))) + "=" + v;
      line.Edited = true;
    } else {
      std::size_t at = end;
      while (at > begin && Trim(doc.Lines[at - 1].Text).empty()) --at;
      InsertLine(doc, at, ident + "=" + v);
    }
  } else {
    InsertLine(doc, doc.Lines.size(), "[" + section + "]");
    InsertLine(doc, doc.Lines.size(), ident + "=" + v);
  }
  if (!Save(target, Serialize(doc))) throw EIniFileException("Unable to write to " + Path);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}
