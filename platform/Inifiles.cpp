#include "Inifiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

// A small editor of profile files rather than a general ini library: the
// profile functions leave every line they do not touch exactly as it was
// (comments, odd lines, duplicates), take the first of duplicate sections and
// keys, and add new keys at the end of their section. A parse-and-rewrite
// library would merge, reorder or drop such lines on the first write.
namespace {

constexpr std::size_t kMaxRead = 2047;

struct Document {
  std::vector<std::string> Lines;  // without line ends
  std::string Eol = "\n";
  bool Exists = false;
};

Document Load(const std::string& path) {
  Document doc;
  std::ifstream in(path, std::ios::binary);
  if (!in) return doc;
  doc.Exists = true;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (first) doc.Eol = "\r\n";
    }
    first = false;
    doc.Lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return doc;
}

// The section name of a "[name]" line, or false.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  std::size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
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
    if (SectionName(doc.Lines[i], name) && SameText(name, section)) {
      begin = i + 1;
      end = begin;
      while (end < doc.Lines.size() && !SectionName(doc.Lines[end], name)) ++end;
      return true;
    }
  }
  return false;
}

bool FindKey(const Document& doc, std::size_t begin, std::size_t end, const std::string& ident,
             std::size_t& index, std::string& value) {
  std::string key;
  for (std::size_t i = begin; i < end; ++i) {
    if (KeyLine(doc.Lines[i], key, value) && SameText(key, ident)) {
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

// Writes the whole document to a temporary file beside the target and renames
// it over the target, so a reader or a crash never sees half a file.
bool Save(const std::string& path, const Document& doc) {
  std::string target = path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) target = resolved;  // keep a symlinked file linked
  std::string folder = ExtractFilePath(target);
  if (folder.empty()) folder = "./";
  if (WriteRefused(target, folder)) return false;

  mode_t mode = 0;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string tmpl = folder + ".Zorfel.ini.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& line : doc.Lines) text += line + doc.Eol;
  bool ok = true;
  std::size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += static_cast<std::size_t>(n);
  }
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(name.data(), target.c_str()) == 0;
  if (!ok) unlink(name.data());
  return ok;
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
    return def.substr(0, std::min(def.size(), kMaxRead));
  value = Unquote(value);
  if (value.size() > kMaxRead) value.resize(kMaxRead);
  return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const {
  return StrToIntDef(ReadString(section, ident, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  // A line break would end the value early and let the rest of it pose as
  // further keys; the profile format has no escape for it.
  std::string v = value.substr(0, value.find_first_of("\r\n"));
  Document doc = Load(Path);
  std::size_t begin, end, index;
  std::string old;
  if (FindSection(doc, section, begin, end)) {
    if (FindKey(doc, begin, end, ident, index, old)) {
      const std::string& line = doc.Lines[index];
      doc.Lines[index] = Trim(line.substr(0, line.find('='))) + "=" + v;
    } else {
      std::size_t at = end;
      while (at > begin && Trim(doc.Lines[at - 1]).empty()) --at;
      doc.Lines.insert(doc.Lines.begin() + static_cast<long>(at), ident + "=" + v);
    }
  } else {
    doc.Lines.push_back("[" + section + "]");
    doc.Lines.push_back(ident + "=" + v);
  }
  if (!Save(Path, doc)) throw EIniFileException("Unable to write to " + Path);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}
