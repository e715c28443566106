#include "Regfileunit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

#include "Appicon.h"
#include "Atomicfile.h"
#include "Diagnostics.h"
#include "Forms.h"
#include "Registry.h"
#include "Sysutils.h"

extern char** environ;

namespace {

// The value written is the key's default one, which has no name, so the
// exception cannot say which file stood in the way: standard error does.
[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  qCWarning(LogSettings, "%s not written: %s", path.c_str(), why.c_str());
  throw ERegistryException("Failed to set data for ''");
}

// Why a call failed, from its errno: a symlink where none is followed says
// so in words.
std::string Why(int error) {
  return error == ELOOP ? "a symlink, which is not followed here" : std::strerror(error);
}

// A user's mimeapps.list is small; one this large is not ours to rewrite.
constexpr std::size_t MaxList = 1u << 20;
// Links followed to the list at most, as the system itself follows them.
constexpr int MaxLinks = 40;

// An XDG base folder; without a home folder there is nowhere to register.
std::string BaseFolder(const char* variable, const char* underHome) {
  std::string folder = XdgBaseFolder(variable, underHome);
  if (folder.empty()) Fail(std::string("~/") + underHome, "no home folder");
  return folder;
}

// Lower case, and anything a MIME type or file name should not hold made "-".
std::string Slug(const std::string& text) {
  std::string out;
  for (char c : LowerCase(text)) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    out += keep ? c : '-';
  }
  return out;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A desktop-entry string value: backslash and control characters escaped.
std::string DesktopString(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The program as the first word of an Exec line: in double quotes, so that
// blanks and the other characters the desktop-entry format reserves stay
// part of the path, with the four characters it escapes inside quotes
// escaped; a literal percent sign is doubled.
std::string ExecProgram(const std::string& path) {
  std::string word = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') word += '\\';
    word += c;
    if (c == '%') word += '%';
  }
  return DesktopString(word + "\"");
}

// An open folder and its path, for naming what was not written in it.
class TFolder {
 public:
  TFolder(int fd, std::string path) : Fd(fd), Path(std::move(path)) {}
  ~TFolder() {
    if (Fd >= 0) close(Fd);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  int Fd;
  std::string Path;
};

// Opens base/parts..., making what is missing. The base is the user's own
// setting and may be reached through a symlink; the folders below it are
// never followed through one.
std::unique_ptr<TFolder> OpenFolder(const std::string& base,
                                    std::initializer_list<const char*> parts) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  auto folder =
      std::make_unique<TFolder>(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), base);
  if (folder->Fd < 0) Fail(base, Why(errno));
  for (const char* part : parts) {
    const std::string path = folder->Path + "/" + part;
    if (mkdirat(folder->Fd, part, 0755) != 0 && errno != EEXIST) Fail(path, Why(errno));
    const int next = openat(folder->Fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) Fail(path, Why(errno));
    folder = std::make_unique<TFolder>(next, path);
  }
  return folder;
}

// Replaces folder/name with content: a new file of its own, renamed over the
// old one, so nothing is half written and a symlink in its place is replaced
// rather than written through.
void WriteFileAt(const TFolder& folder, const std::string& name, const std::string& content,
                 const TReplaceAttributes& attributes) {
  if (ReplaceFileAt(folder.Fd, name, content, attributes) != TReplaceResult::Replaced)
    Fail(folder.Path + "/" + name, "cannot be replaced");
}

void WriteFile(const std::string& base, std::initializer_list<const char*> parts,
               const std::string& name, const std::string& content) {
  TReplaceAttributes attributes;
  attributes.Mode = 0644;  // less the umask, as any new file
  WriteFileAt(*OpenFolder(base, parts), name, content, attributes);
}

// The list's text with `mime=desktop;` as the default in its [Default
// Applications] group; every other line is kept as it is.
std::string WithDefault(const std::string& list, const std::string& mime,
                        const std::string& desktop) {
  const std::string entry = mime + "=" + desktop + ";";
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t nl = list.find('\n', pos);
    if (nl == std::string::npos) nl = list.size();
    lines.push_back(list.substr(pos, nl - pos));
    pos = nl + 1;
  }
  bool inGroup = false;
  bool done = false;
  std::size_t groupEnd = std::string::npos;  // where a missing entry goes
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string t = Trim(lines[i]);
    if (!t.empty() && t[0] == '[') {
      if (inGroup) break;
      inGroup = t == "[Default Applications]";
      if (inGroup) groupEnd = i + 1;
      continue;
    }
    if (!inGroup) continue;
    std::size_t eq = lines[i].find('=');
    if (eq != std::string::npos && Trim(lines[i].substr(0, eq)) == mime) {
      lines[i] = entry;
      done = true;
    } else if (!t.empty()) {
      groupEnd = i + 1;
    }
  }
  if (!done) {
    if (groupEnd == std::string::npos) {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back("[Default Applications]");
      groupEnd = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(groupEnd), entry);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Follows the symlinks that stand at `path` itself, each of which must be
// the user's own, and returns the path of the file they lead to (`path`
// when it is no link). A dotfiles set-up keeps the list elsewhere and links
// it here; a link another user could have put or bent is not followed.
std::string FollowOwnLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < MaxLinks; ++hop) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && at == path) return at;  // no list yet
      Fail(at, Why(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (st.st_uid != geteuid()) Fail(at, "a symlink of another user");
    std::vector<char> to(PATH_MAX);
    const ssize_t n = readlink(at.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size())
      Fail(at, "a symlink too long to follow");
    const std::string text(to.data(), static_cast<std::size_t>(n));
    at = text[0] == '/' ? text : ExtractFilePath(at) + text;
  }
  Fail(path, std::strerror(ELOOP));
}

void SetDefaultApplication(const std::string& mime, const std::string& desktop) {
  std::unique_ptr<TFolder> folder = OpenFolder(BaseFolder("XDG_CONFIG_HOME", ".config"), {});
  const std::string own = folder->Path + "/mimeapps.list";
  const std::string target = FollowOwnLinks(own);
  const bool linked = target != own;
  if (linked) {
    std::string where = ExtractFilePath(target);
    if (where.size() > 1) where.pop_back();
    folder =
        std::make_unique<TFolder>(open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), where);
    if (folder->Fd < 0) Fail(where, Why(errno));
  }
  const std::string name = ExtractFileName(target);
  TReplaceAttributes attributes;
  attributes.Mode = 0644;  // less the umask, as any new file
  std::string list;
  // Not through a link put in the file's place since it was looked at.
  int fd = openat(folder->Fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // The user's other defaults are in it: read it whole or leave it alone.
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) <= MaxList;
    const char* why = "no regular file of at most 1 MiB";
    if (ok && linked && st.st_uid != geteuid()) {
      ok = false;
      why = "a file of another user";
    }
    char chunk[8192];
    while (ok) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        why = "cannot be read";
        break;
      }
      list.append(chunk, static_cast<std::size_t>(n));
      ok = list.size() <= MaxList;
    }
    close(fd);
    if (!ok) Fail(target, why);
    // Replaced as the user keeps it.
    attributes.Mode = st.st_mode & 07777;
    attributes.Exact = true;
  } else if (errno != ENOENT || linked) {
    Fail(target, Why(errno));
  }
  WriteFileAt(*folder, name, WithDefault(list, mime, desktop), attributes);
}

// Runs a database tool when it is installed; its outcome only refreshes
// caches and is not looked at.
void RunTool(const char* tool, const std::string& argument) {
  const char* path = std::getenv("PATH");
  std::string found;
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t pos = 0; pos <= dirs.size();) {
    std::size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(pos, colon - pos);
    if (!candidate.empty() && candidate[0] == '/') {
      candidate += std::string("/") + tool;
      if (access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
    }
    pos = colon + 1;
  }
  if (found.empty()) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string arg = argument;
  char* argv[] = {found.data(), arg.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, found.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

void TAssFile::Register() {
  WriteFiles();
  RefreshDatabases();
}

void TAssFile::RefreshDatabases() {
  const std::string data = BaseFolder("XDG_DATA_HOME", ".local/share");
  RunTool("update-mime-database", data + "/mime");
  RunTool("update-desktop-database", data + "/applications");
}

void TAssFile::WriteFiles() {
  const std::string data = BaseFolder("XDG_DATA_HOME", ".local/share");
  const std::string type = Slug(TypeName);
  const std::string mime = "application/x-" + type;
  const std::string iconName = "application-x-" + type;
  const std::string desktop = type + ".desktop";
  std::string ext = Extension;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);

  // The extension's key: its glob for our type, weighted above the stock
  // types (50) that other systems give *.hex or *.bin.
  WriteFile(data, {"mime", "packages"}, type + "-" + Slug(ext) + ".xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"" +
                XmlEscaped(mime) +
                "\">\n"
                "    <comment>" +
                XmlEscaped(TypeName) +
                "</comment>\n"
                "    <icon name=\"" +
                XmlEscaped(iconName) +
                "\"/>\n"
                "    <glob pattern=\"*." +
                XmlEscaped(ext) +
                "\" weight=\"80\"/>\n"
                "  </mime-type>\n"
                "</mime-info>\n");

  // The type's icon.
  const QByteArray typeIcon = IconSvg(IconIndex);
  if (!typeIcon.isEmpty())
    WriteFile(data, {"icons", "hicolor", "scalable", "mimetypes"}, iconName + ".svg",
              typeIcon.toStdString());

  // The open command.
  WriteFile(data, {"icons", "hicolor", "scalable", "apps"}, type + ".svg",
            IconSvg(0).toStdString());
  WriteFile(data, {"applications"}, desktop,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=" +
                DesktopString(TypeName) +
                "\n"
                "Exec=" +
                ExecProgram(ExePath) +
                " %f\n"
                "Icon=" +
                type +
                "\n"
                "MimeType=" +
                mime +
                ";\n"
                "NoDisplay=true\n"
                "Terminal=false\n");
  SetDefaultApplication(mime, desktop);
}

void WriteAssociations(bool bin, bool hex, bool h00) {
  // The databases are rebuilt once for all the extensions: each rebuild is
  // a child process the start waits for.
  TAssFile assFile;
  bool wrote = false;
  auto registerExtension = [&](const char* extension) {
    assFile.Extension = extension;
    assFile.TypeName = "Zorfel";
    assFile.ExePath = Application->ExeName();
    assFile.IconIndex = 1;
    wrote = true;
    assFile.WriteFiles();
  };
  try {
    if (hex) registerExtension(".hex");
    if (h00) {
      registerExtension(".h00");
      registerExtension(".h01");
    }
    if (bin) registerExtension(".bin");
  } catch (...) {
    // What was written before the failure is registered all the same.
    TAssFile::RefreshDatabases();
    throw;
  }
  if (wrote) TAssFile::RefreshDatabases();
}
