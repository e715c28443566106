#include "Regfileunit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "Appicon.h"
#include "Atomicfile.h"
#include "Forms.h"
#include "Registry.h"
#include "Sysutils.h"

extern char** environ;

namespace {

// The value written is the key's default one, which has no name.
[[noreturn]] void Fail() { throw ERegistryException("Failed to set data for ''"); }

// A user's mimeapps.list is small; one this large is not ours to rewrite.
constexpr std::size_t MaxList = 1u << 20;

// An XDG base folder; without a home folder there is nowhere to register.
std::string BaseFolder(const char* variable, const char* underHome) {
  std::string folder = XdgBaseFolder(variable, underHome);
  if (folder.empty()) Fail();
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

class FolderFd {
 public:
  explicit FolderFd(int fd) : Fd(fd) {}
  ~FolderFd() {
    if (Fd >= 0) close(Fd);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int Fd;
};

// Opens base/parts..., making what is missing. The base is the user's own
// setting and may be reached through a symlink; the folders below it are
// never followed through one.
int OpenFolder(const std::string& base, std::initializer_list<const char*> parts) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail();
  for (const char* part : parts) {
    if (mkdirat(fd, part, 0755) != 0 && errno != EEXIST) {
      close(fd);
      Fail();
    }
    int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) Fail();
    fd = next;
  }
  return fd;
}

// Replaces folder/name with content: a new file of its own, renamed over the
// old one, so nothing is half written and a symlink in its place is replaced
// rather than written through.
void WriteFileAt(int folder, const std::string& name, const std::string& content) {
  TReplaceAttributes attributes;
  attributes.Mode = 0644;  // less the umask, as any new file
  if (ReplaceFileAt(folder, name, content, attributes) != TReplaceResult::Replaced) Fail();
}

void WriteFile(const std::string& base, std::initializer_list<const char*> parts,
               const std::string& name, const std::string& content) {
  FolderFd folder(OpenFolder(base, parts));
  WriteFileAt(folder.Fd, name, content);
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

void SetDefaultApplication(const std::string& mime, const std::string& desktop) {
  FolderFd folder(OpenFolder(BaseFolder("XDG_CONFIG_HOME", ".config"), {}));
  std::string list;
  int fd = openat(folder.Fd, "mimeapps.list", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // The user's other defaults are in it: read it whole or leave it alone.
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) <= MaxList;
    char chunk[8192];
    while (ok) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      list.append(chunk, static_cast<std::size_t>(n));
      ok = list.size() <= MaxList;
    }
    close(fd);
    if (!ok) Fail();
  } else if (errno != ENOENT) {
    Fail();  // a symlink among them: never written through, never replaced
  }
  WriteFileAt(folder.Fd, "mimeapps.list", WithDefault(list, mime, desktop));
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
