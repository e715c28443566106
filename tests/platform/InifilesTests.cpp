#include "Inifiles.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QString>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <vector>

#include "Clock.h"
#include "ScratchFolder.h"
#include "Texts.h"
#include "Wqsysfun.h"

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Scratch.Path.string();
    Path = Dir + "/Zorfel.ini";
  }
  void TearDown() override { SetProgramFileNameForTesting(""); }
  void Put(const std::string& text) { Scratch.Put("Zorfel.ini", text); }
  std::string Contents() { return FileText(Path); }
  // Gives the file to an owner that is not this process, or returns false
  // where this process may not do that.
  bool GiveAway(const std::string& path, mode_t mode) {
    return chown(path.c_str(), Owner, Group) == 0 && chmod(path.c_str(), mode) == 0;
  }
  // Runs fn in a child process as a third user; its result (101 for an
  // exception), or -1 where the child could not become that user.
  int RunAsOtherUser(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(OtherUser) != 0 || setuid(OtherUser) != 0)
        _exit(100);
      try {
        _exit(fn());
      } catch (...) {
        _exit(101);
      }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
  }
  static constexpr uid_t Owner = 54321, OtherUser = 54322;
  static constexpr gid_t Group = 54323;
  TScratchFolder Scratch{"zorfel-ini"};
  std::string Dir, Path;
};

namespace {

// The bytes of UTF-16 text with its byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Everything in the folder, by name.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The settings file and the lock of its saves, which stays.
const std::set<std::string> FileAndLock = {"Zorfel.ini", ".Zorfel.ini.lock"};

// The value of a file's extended attribute; empty when it has none.
std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

// An ACL as system.posix_acl_access (or _default) holds it: version 2, then
// each entry's tag, permissions and id, little-endian.
enum : std::uint32_t { UserObj = 1, NamedUser = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };
constexpr std::uint32_t NoId = 0xFFFFFFFF;
std::string Acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string out;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return out;
}

// The warnings on zorfel.settings while it lives.
class TSettingsWarnings {
 public:
  TSettingsWarnings() {
    Lines().clear();
    Before = qInstallMessageHandler(Keep);
  }
  ~TSettingsWarnings() { qInstallMessageHandler(Before); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category != nullptr &&
        std::string(context.category) == "zorfel.settings")
      Lines().push_back(text.toStdString());
  }
  QtMessageHandler Before = nullptr;
};

// The hidden temporary files beside the settings file, by name.
std::set<std::string> Temporaries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 20 && name.rfind(".Zorfel.ini.", 0) == 0 &&
        name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 12) == std::string::npos)
      names.insert(name);
  }
  return names;
}

// Another copy of the program saving the settings, in a process of its own
// that is stopped partway through the save:
// - Killed: a file-size limit below the new file's size ends the process
//   with SIGXFSZ while it writes the new file, as a kill or a power cut
//   would end it;
// - Paused: its fsync of the new file (written in full, not yet renamed)
//   waits, held by a seccomp filter, until Resume.
// With NamedOnly the folder refuses unnamed files (O_TMPFILE gives
// EOPNOTSUPP, as on a file system without them), so the writer takes a
// named temporary.
class TStoppedSave {
 public:
  enum TStop { Killed, Paused };
  TStoppedSave(const std::string& path, const std::string& value, TStop stop, bool namedOnly) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(channel[0]);
      Child(path, value, stop, namedOnly, channel[1]);
    }
    close(channel[1]);
    Channel = channel[0];
    if (stop == Paused) Listener = ReceiveListener();
  }
  ~TStoppedSave() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Wait();
    }
    if (Listener >= 0) close(Listener);
    if (Channel >= 0) close(Channel);
  }

  // Until the paused writer has reached its fsync; false when it never
  // does (it failed first, or hangs).
  bool WaitUntilPaused() {
    pollfd pfd{Listener, POLLIN, 0};
    if (Listener < 0 || poll(&pfd, 1, 30000) != 1 || !(pfd.revents & POLLIN)) return false;
    std::memset(&Request, 0, sizeof Request);
    return ioctl(Listener, SECCOMP_IOCTL_NOTIF_RECV, &Request) == 0;
  }
  void Resume() {
    seccomp_notif_resp response{};
    response.id = Request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(Listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  // The exit status (101: the save raised), 128 + the signal that ended
  // it, or 100 where this system cannot stop a process so.
  int Wait() {
    int status = 0;
    if (Pid <= 0) return Status;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status;
  }

 private:
  [[noreturn]] static void Child(const std::string& path, const std::string& value, TStop stop,
                                 bool namedOnly, int channel) {
    const __u32 fsyncAction = stop == Paused ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW;
    const __u32 tmpfileAction = namedOnly ? SECCOMP_RET_ERRNO | EOPNOTSUPP : SECCOMP_RET_ALLOW;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, fsyncAction),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, tmpfileAction),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    const unsigned long flags = stop == Paused ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(100);
    const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    if (listener < 0) _exit(100);
    if (stop == Paused) {
      SendFd(channel, static_cast<int>(listener));
      close(static_cast<int>(listener));
    } else {
      const rlimit noCore{0, 0}, limit{65536, 65536};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(SIGXFSZ, SIG_DFL);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    close(channel);
    try {
      TIniFile(path).WriteString("APP", "LAST_FILE", value);
    } catch (...) {
      _exit(101);
    }
    _exit(0);
  }
  static void SendFd(int channel, int fd) {
    char byte = 0, control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&byte, 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(channel, &message, 0) != 1) _exit(100);
  }
  int ReceiveListener() {
    char byte = 0, control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&byte, 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(Channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
  }

  pid_t Pid = -1;
  int Channel = -1;
  int Listener = -1;
  int Status = -1;
  seccomp_notif Request{};
};

}  // namespace

TEST_F(SettingsFile, MissingFileGivesEveryDefault) {
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("APP", "ISPBOARD", 0), 0);
  EXPECT_EQ(ini.ReadInteger("CUSTOM", "LPT_BASS_ADDRESS", 888), 888);
  EXPECT_TRUE(ini.ReadBool("CUSTOM", "EN_SETTING", true));
  EXPECT_FALSE(ini.ReadBool("APP", "Lock", false));
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "");
  EXPECT_EQ(ini.ReadInteger("RTD2120IB_512", "COUNT", 100), 100);
  EXPECT_FALSE(fs::exists(Path)) << "reading must not create the file";
}

TEST_F(SettingsFile, ValuesReadWithTheConversionRules) {
  Put("[CUSTOM]\nLPT_BASS_ADDRESS=0x278\nB=$278\nC=abc\nD=0x\n"
      "[APP]\nLock=2\nL2=true\nL3=\n");
  TIniFile ini(Path);
  struct Case {
    const char* section;
    const char* key;
    int def;
    int expected;
  } ints[] = {{"CUSTOM", "LPT_BASS_ADDRESS", 888, 632},
              {"CUSTOM", "B", 888, 632},
              {"CUSTOM", "C", 888, 888},
              {"CUSTOM", "D", 888, 888}};
  for (const Case& c : ints)
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, c.def), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("APP", "Lock", false));
  EXPECT_FALSE(ini.ReadBool("APP", "L2", false));
  EXPECT_FALSE(ini.ReadBool("APP", "L3", false));
  // Names match without regard to case.
  EXPECT_EQ(ini.ReadInteger("custom", "lpt_bass_address", 888), 632);
  EXPECT_TRUE(ini.ReadBool("app", "LOCK", false));
}

TEST_F(SettingsFile, WritesAppendInOrderOfFirstWriteAndNeverDelete) {
  TIniFile ini(Path);
  ini.WriteInteger("APP", "LAST_ISP", -1);
  ini.WriteInteger("APP", "ISPBOARD", 2);
  ini.WriteBool("APP", "Lock", true);
  ini.WriteString("APP", "LAST_FILE", "");
  ini.WriteInteger("FIRE_FILES", "FIRE_COUNT", 0);
  ini.WriteInteger("app", "ispboard", 1);  // same key, other case: replaced in place
  EXPECT_EQ(Contents(),
            "[APP]\nLAST_ISP=-1\nISPBOARD=1\nLock=1\nLAST_FILE=\n[FIRE_FILES]\nFIRE_COUNT=0\n");
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", "default"), "") << "an empty value keeps its key";
}

TEST_F(SettingsFile, RecentFilesKeepOldKeysAboveTheCount) {
  Put("; kept as it is\n[FIRE_FILES]\nFIRE_COUNT=2\nFILE1=a\nFILE2=b\nFILE3=c\nFILE4=d\nFILE5=e\n"
      "[RTD2120IB_512]\nCOUNT=7\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("FIRE_FILES", "FIRE_COUNT", 0), 2);
  ini.WriteInteger("FIRE_FILES", "FIRE_COUNT", 3);
  ini.WriteString("FIRE_FILES", "FILE1", "x");
  ini.WriteString("FIRE_FILES", "FILE2", "y");
  ini.WriteString("FIRE_FILES", "FILE3", "z");
  ini.WriteString("FIRE_FILES", "FILE6", "new");
  EXPECT_EQ(Contents(),
            "; kept as it is\n[FIRE_FILES]\nFIRE_COUNT=3\nFILE1=x\nFILE2=y\nFILE3=z\nFILE4=d\n"
            "FILE5=e\nFILE6=new\n[RTD2120IB_512]\nCOUNT=7\n");
}

TEST_F(SettingsFile, FirstOfDuplicatesWinsAndLongValuesAreCut) {
  std::string longValue(3000, 'v');
  Put("[A]\nK=first\nK=second\nL=" + longValue + "\n[a]\nK=third\nM=1\n");
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("A", "K", ""), "first");
  EXPECT_EQ(ini.ReadString("A", "L", "").size(), 2047u);
  EXPECT_EQ(ini.ReadString("A", "M", "none"), "none") << "a repeated section is not read";
}

TEST_F(SettingsFile, ASectionListsItsKeysInFileOrder) {
  Put("[B]\nX=1\n[fire_files]\n; note\nFILE10=a\n  file2 = b\nnot a key\n=c\nFILE10=d\n"
      "[FIRE_FILES]\nFILE3=e\n");
  TIniFile ini(Path);
  TStringList idents;
  idents.Add("left over");
  ini.ReadSection("FIRE_FILES", &idents);
  std::vector<std::string> names;
  for (int i = 0; i < idents.Count(); ++i) names.push_back(idents.Get(i));
  EXPECT_EQ(names, (std::vector<std::string>{"FILE10", "file2", "FILE10"}))
      << "only the first section, as the reads see it";
  ini.ReadSection("ABSENT", &idents);
  EXPECT_EQ(idents.Count(), 0);
}

TEST_F(SettingsFile, ALineBreakInAValueCannotAddKeys) {
  TIniFile ini(Path);
  ini.WriteString("APP", "LAST_FILE", "/tmp/a\n[CUSTOM]\nEN_SETTING=0");
  EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "/tmp/a");
  EXPECT_TRUE(ini.ReadBool("CUSTOM", "EN_SETTING", true));
}

// What the file says it can hold is exactly what comes back whole, in an
// 8-bit file and in a UTF-16 one.
TEST_F(SettingsFile, CanHoldWhatReadsBackWhole) {
  const struct {
    std::string Value;
    bool Bytes, Utf16;  // held whole by an 8-bit file, by a UTF-16 file
  } cases[] = {
      {"/tmp/w/plain.hex", true, true},       {"", true, true},
      {"/tmp/w/a=b;c[d] e", true, true},      {"\"/tmp/w/half", true, true},
      {"/tmp/w/\u00fc.bin", true, true},      {std::string(2047, 'v'), true, true},
      {std::string(2048, 'v'), false, false}, {"/tmp/w/nl\nx.hex", false, false},
      {"/tmp/w/cr\rx.hex", false, false},     {"/tmp/w/blank ", false, false},
      {"/tmp/w/tab\t", false, false},         {" /tmp/w/lead", false, false},
      {"\"/tmp/w/quoted\"", false, false},    {"'/tmp/w/quoted'", false, false},
      {"/tmp/w/\xFF.bin", true, false},
  };
  for (bool utf16 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((utf16 ? "UTF-16: " : "8-bit: ") + c.Value.substr(0, 40));
      Put(utf16 ? Utf16(u"[APP]\r\n", false) : "[APP]\n");
      TIniFile ini(Path);
      const bool held = utf16 ? c.Utf16 : c.Bytes;
      EXPECT_EQ(ini.CanHold(c.Value), held);
      ini.WriteString("APP", "LAST_FILE", c.Value);
      EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", "") == c.Value, held);
    }
  }
}

TEST_F(SettingsFile, RefusedWriteRaisesWithThePathAndKeepsTheFile) {
  Put("[APP]\nISPBOARD=1\n");
  for (bool readOnlyFolder : {false, true}) {
    chmod(Path.c_str(), readOnlyFolder ? 0644 : 0444);
    chmod(Dir.c_str(), readOnlyFolder ? 0555 : 0755);
    TIniFile ini(Path);
    try {
      ini.WriteInteger("APP", "ISPBOARD", 2);
      ADD_FAILURE() << "write was not refused";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + Path);
    }
    chmod(Dir.c_str(), 0755);
    EXPECT_EQ(Contents(), "[APP]\nISPBOARD=1\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
      << "no temporary file may be left behind";
}

TEST_F(SettingsFile, OpenerUsesTheProgramFolderAlsoFromAPlugin) {
  SetProgramFileNameForTesting(Dir + "/Zorfel");
  TIniFile* ini = OpenSettingsFile();
  EXPECT_EQ(ini->FileName(), Path);
  ini->WriteInteger("RTD2120IB_512", "COUNT", 5);
  delete ini;
  EXPECT_EQ(Contents(), "[RTD2120IB_512]\nCOUNT=5\n");
}

TEST_F(SettingsFile, LineEndsOfEveryStyleAreReadAndNewLinesFollowTheFile) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  } cases[] = {
      {"CR", "[APP]\rLock=1\rX=a\r", "[APP]\rLock=0\rX=a\rISPBOARD=2\r[NEW]\rK=1\r"},
      {"LF", "[APP]\nLock=1\nX=a\n", "[APP]\nLock=0\nX=a\nISPBOARD=2\n[NEW]\nK=1\n"},
      {"CR LF", "[APP]\r\nLock=1\r\nX=a\r\n",
       "[APP]\r\nLock=0\r\nX=a\r\nISPBOARD=2\r\n[NEW]\r\nK=1\r\n"},
      // The first line end sets the style; every old line keeps its own.
      {"mixed", "; note\r\n[APP]\nLock=1\rX=a\n",
       "; note\r\n[APP]\nLock=0\rX=a\nISPBOARD=2\r\n[NEW]\r\nK=1\r\n"},
      {"no last line end", "[APP]\rLock=1\rX=a", "[APP]\rLock=0\rX=a\rISPBOARD=2\r[NEW]\rK=1\r"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    TIniFile ini(Path);
    EXPECT_TRUE(ini.ReadBool("APP", "Lock", false)) << c.name;
    EXPECT_EQ(ini.ReadString("APP", "X", ""), "a") << c.name;
    ini.WriteBool("APP", "Lock", false);
    ini.WriteInteger("APP", "ISPBOARD", 2);
    ini.WriteInteger("NEW", "K", 1);
    EXPECT_EQ(Contents(), c.after) << c.name;
  }
}

TEST_F(SettingsFile, ASectionLineWithoutItsClosingBracketOpensTheSection) {
  Put("[APP\nLock=1\n  [ CUSTOM \nSPEAK_ON=1\n");
  TIniFile ini(Path);
  EXPECT_TRUE(ini.ReadBool("APP", "Lock", false));
  EXPECT_TRUE(ini.ReadBool("CUSTOM", "SPEAK_ON", false));
  EXPECT_FALSE(ini.ReadBool("APP", "SPEAK_ON", false)) << "the next section line ends it";
  ini.WriteInteger("APP", "ISPBOARD", 2);
  EXPECT_EQ(Contents(), "[APP\nLock=1\nISPBOARD=2\n  [ CUSTOM \nSPEAK_ON=1\n");
}

TEST_F(SettingsFile, Utf16FilesAreReadAndSavedInTheirOwnEncoding) {
  // A comment with a lone surrogate, which no conversion would bring back,
  // proves that untouched lines keep their bytes.
  const std::u16string before =
      u"; caf\u00e9 \xD800 kept\r\n[APP]\r\nLAST_FILE=/home/zo\u00eb/\U0001D11E.hex\r\nLock=1\r\n";
  const std::u16string after =
      u"; caf\u00e9 \xD800 kept\r\n[APP]\r\nLAST_FILE=/tmp/\u00fc.bin\r\nLock=1\r\nISPBOARD=2\r\n"
      u"[FIRE_FILES]\r\nFIRE_COUNT=0\r\n";
  for (bool bigEndian : {false, true}) {
    Put(Utf16(before, bigEndian));
    TIniFile ini(Path);
    EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "/home/zo\u00eb/\U0001D11E.hex");
    EXPECT_TRUE(ini.ReadBool("APP", "Lock", false));
    ini.WriteString("APP", "LAST_FILE", "/tmp/\u00fc.bin");
    ini.WriteInteger("APP", "ISPBOARD", 2);
    ini.WriteInteger("FIRE_FILES", "FIRE_COUNT", 0);
    EXPECT_EQ(Contents(), Utf16(after, bigEndian)) << (bigEndian ? "big endian" : "little endian");
    EXPECT_EQ(ini.ReadString("APP", "LAST_FILE", ""), "/tmp/\u00fc.bin");
  }
}

TEST_F(SettingsFile, AUtf8ByteOrderMarkIsReadThroughAndKept) {
  Put("\xEF\xBB\xBF[APP]\nLock=1\n");
  TIniFile ini(Path);
  EXPECT_TRUE(ini.ReadBool("APP", "Lock", false));
  ini.WriteInteger("APP", "ISPBOARD", 2);
  EXPECT_EQ(Contents(), "\xEF\xBB\xBF[APP]\nLock=1\nISPBOARD=2\n");
}

TEST_F(SettingsFile, ASaveKeepsTheOwnerGroupAndMode) {
  Put("[APP]\nLock=1\n");
  if (!GiveAway(Path, 0640)) GTEST_SKIP() << "this process cannot give a file to another owner";
  struct stat was;
  ASSERT_EQ(stat(Path.c_str(), &was), 0);
  TIniFile(Path).WriteInteger("APP", "ISPBOARD", 2);
  struct stat now;
  ASSERT_EQ(stat(Path.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, Owner);
  EXPECT_EQ(now.st_gid, Group);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_NE(now.st_ino, was.st_ino) << "the save replaces the file as a whole";
  EXPECT_EQ(Contents(), "[APP]\nLock=1\nISPBOARD=2\n");
}

// A user may write a file that another user owns but cannot give a
// replacement to that owner: the file is written where it is.
TEST_F(SettingsFile, AUserSavingAnotherUsersFileWritesItInPlace) {
  Put("[APP]\nLock=1\nLAST_FILE=/a/rather/long/path.hex\n");
  if (!GiveAway(Path, 0666)) GTEST_SKIP() << "this process cannot give a file to another owner";
  chmod(Dir.c_str(), 0777);
  struct stat was;
  ASSERT_EQ(stat(Path.c_str(), &was), 0);
  int rc = RunAsOtherUser([&] {
    TIniFile ini(Path);
    ini.WriteString("APP", "LAST_FILE", "/b.hex");  // shorter: the old end must go
    ini.WriteInteger("APP", "ISPBOARD", 2);
    return 0;
  });
  if (rc == -1) GTEST_SKIP() << "this process cannot run as another user";
  ASSERT_EQ(rc, 0);
  struct stat now;
  ASSERT_EQ(stat(Path.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, Owner);
  EXPECT_EQ(now.st_gid, Group);
  EXPECT_EQ(now.st_mode & 07777, 0666u);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(Contents(), "[APP]\nLock=1\nLAST_FILE=/b.hex\nISPBOARD=2\n");
  EXPECT_EQ(Names(Dir), FileAndLock) << "no temporary file may be left behind";
}

// Only a file that is not there reads as empty: a write must not replace
// text it could not read.
TEST_F(SettingsFile, AFileThatCannotBeReadIsNotReplaced) {
  Put("[APP]\nLock=1\n");
  chmod(Dir.c_str(), 0777);
  if (chown(Path.c_str(), OtherUser, OtherUser) != 0 || chmod(Path.c_str(), 0200) != 0)
    GTEST_SKIP() << "this process cannot give a file to another owner";
  int rc = RunAsOtherUser([&] {
    try {
      TIniFile(Path).WriteInteger("APP", "ISPBOARD", 2);
    } catch (const EIniFileException& e) {
      return e.Message() == "Unable to write to " + Path ? 0 : 1;
    }
    return 2;
  });
  if (rc == -1) GTEST_SKIP() << "this process cannot run as another user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Contents(), "[APP]\nLock=1\n");
}

// A named pipe in the file's place (nobody writing into it) holds up
// neither the reads at start, which give their defaults, nor a save, which
// is refused and leaves the pipe a pipe.
TEST_F(SettingsFile, ANamedPipeInItsPlaceHoldsNothingUpAndIsNotReplaced) {
  Scratch.Pipe("Zorfel.ini");
  auto done = std::async(std::launch::async, [&] {
    TIniFile ini(Path);
    std::string said = ini.ReadString("APP", "LAST_FILE", "none") + " " +
                       IntToStr(ini.ReadInteger("CUSTOM", "LPT_BASS_ADDRESS", 888));
    try {
      ini.WriteInteger("APP", "ISPBOARD", 2);
      said += " written";
    } catch (const EIniFileException& e) {
      said += " " + e.Message();
    }
    return said;
  });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer lets every open of the pipe through, so that the test ends.
    int writer = -1;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      if (writer < 0) writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    FAIL() << "the settings waited for somebody to write into the pipe";
  }
  EXPECT_EQ(done.get(), "none 888 Unable to write to " + Path);
  struct stat st;
  ASSERT_EQ(lstat(Path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A save killed midway leaves the old file whole, and its temporary, where
// it had a name, goes at the next save. The temporary of a copy of the
// program that is writing one at that moment (one that has outwaited the
// lock) is kept, and its save goes through. Nothing else in the folder is
// touched.
TEST_F(SettingsFile, ASaveRemovesWhatKilledSavesLeftButNotASaveUnderWay) {
  const std::string old = "[APP]\nLAST_FILE=/old.hex\n; " + std::string(1 << 20, 'o') + "\n";
  Put(old);
  const std::vector<std::string> notOurs = {".Zorfel.ini.bak", ".Zorfel.ini.ABCDEFGH",
                                            ".Zorfel.ini.abcdefgh9", "Zorfel.ini.abcdefgh",
                                            ".other.ini.abcdefgh"};
  for (const std::string& name : notOurs) Scratch.Put(name, "kept");
  const std::string link = ".Zorfel.ini.12345678";
  fs::create_symlink(Scratch.Put("target", "kept"), Dir + "/" + link);

  TStoppedSave writing(Path, "/writing.hex", TStoppedSave::Paused, true);
  if (!writing.WaitUntilPaused()) {
    if (writing.Wait() == 100) GTEST_SKIP() << "this system cannot stop a process with seccomp";
    FAIL() << "the save to pause never reached its fsync";
  }
  std::set<std::string> underWay = Temporaries(Dir);
  underWay.erase(link);
  ASSERT_EQ(underWay.size(), 1u) << "the paused save has written its temporary";
  // The paused save holds the lock of the saves, as a frozen copy would:
  // the saves below wait it out, on a fake clock (which the killed copy,
  // forked below, has too), and go on without it.
  ScopedFakeClock clock;

  {
    TStoppedSave killed(Path, "/killed.hex", TStoppedSave::Killed, true);
    ASSERT_EQ(killed.Wait(), 128 + SIGXFSZ);
  }
  EXPECT_EQ(Contents(), old);
  std::set<std::string> left = Temporaries(Dir);
  for (const std::string& name : underWay) EXPECT_EQ(left.erase(name), 1u) << "kept by its sweep";
  left.erase(link);
  ASSERT_EQ(left.size(), 1u) << "the killed save left its temporary";

  TIniFile(Path).WriteInteger("APP", "ISPBOARD", 2);
  std::set<std::string> expected = underWay;
  expected.insert(link);
  EXPECT_EQ(Temporaries(Dir), expected);
  EXPECT_EQ(TIniFile(Path).ReadInteger("APP", "ISPBOARD", 0), 2);
  for (const std::string& name : notOurs) EXPECT_EQ(FileText(Dir + "/" + name), "kept") << name;
  EXPECT_TRUE(fs::is_symlink(Dir + "/" + link));
  EXPECT_EQ(FileText(Dir + "/target"), "kept");

  writing.Resume();
  EXPECT_EQ(writing.Wait(), 0);
  EXPECT_EQ(TIniFile(Path).ReadString("APP", "LAST_FILE", ""), "/writing.hex");
  EXPECT_EQ(Temporaries(Dir), std::set<std::string>{link});
}

// Where the folder takes unnamed files, the new file gets its name only
// once written: a save killed midway leaves nothing at all.
TEST_F(SettingsFile, ASaveKilledMidwayLeavesNoFileWhereTheFolderTakesUnnamedOnes) {
  const int probe = open(Dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files";
  close(probe);
  const std::string old = "[APP]\nLAST_FILE=/old.hex\n; " + std::string(1 << 20, 'o') + "\n";
  Put(old);
  TStoppedSave killed(Path, "/killed.hex", TStoppedSave::Killed, false);
  const int status = killed.Wait();
  if (status == 100) GTEST_SKIP() << "this system cannot stop a process with seccomp";
  ASSERT_EQ(status, 128 + SIGXFSZ);
  EXPECT_EQ(Contents(), old);
  EXPECT_EQ(Names(Dir), FileAndLock);
}

// Two copies closed in the same instant (a logout) each save keys of their
// own, over and over: at the end every key of each is in the file.
TEST_F(SettingsFile, SavesOfTwoCopiesAtOnceLoseNoKey) {
  constexpr int Copies = 2, Keys = 60;
  int start[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> copies;
  for (int copy = 0; copy < Copies; ++copy) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char go;
      while (read(start[0], &go, 1) < 0 && errno == EINTR) {
      }
      try {
        TIniFile ini(Path);
        for (int key = 0; key < Keys; ++key)
          ini.WriteInteger("APP", "C" + std::to_string(copy) + "_" + std::to_string(key), key);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    if (pid > 0) copies.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // both set off at once
  for (pid_t pid : copies) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy's save failed";
  }
  ASSERT_EQ(copies.size(), static_cast<std::size_t>(Copies));
  TIniFile ini(Path);
  std::vector<std::string> lost;
  for (int copy = 0; copy < Copies; ++copy) {
    for (int key = 0; key < Keys; ++key) {
      const std::string ident = "C" + std::to_string(copy) + "_" + std::to_string(key);
      if (ini.ReadInteger("APP", ident, -1) != key) lost.push_back(ident);
    }
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys lost, the first " << lost.front();
}

// A copy frozen while it holds the lock of the saves must not hold this
// one's up for good: the save waits a few seconds, says so in one line, and
// goes on. Where the lock file cannot be had (a link has its name, and is
// not followed), the lock is on the settings file itself.
TEST_F(SettingsFile, ASaveOutwaitsACopyThatNeverLetsGoOfTheLock) {
  const std::string lockFile = Dir + "/.Zorfel.ini.lock", elsewhere = Dir + "/elsewhere";
  for (bool lockNameTaken : {false, true}) {
    SCOPED_TRACE(lockNameTaken ? "lock name taken by a link" : "lock file");
    Put("[APP]\nLock=1\n");
    if (lockNameTaken) {
      fs::remove(lockFile);
      fs::create_symlink(elsewhere, lockFile);
    }
    const std::string held = lockNameTaken ? Path : lockFile;
    const int frozen = open(held.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(frozen, 0);
    ASSERT_EQ(flock(frozen, LOCK_EX), 0);
    TSettingsWarnings warnings;
    ScopedFakeClock clock;
    TIniFile(Path).WriteInteger("APP", "ISPBOARD", 2);
    close(frozen);
    EXPECT_GE(clock->SleptMs(), 1000u);
    EXPECT_LE(clock->SleptMs(), 10000u);
    EXPECT_EQ(warnings.Lines().size(), 1u);
    EXPECT_EQ(Contents(), "[APP]\nLock=1\nISPBOARD=2\n");
  }
  EXPECT_TRUE(fs::is_symlink(lockFile));
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A save keeps the file's extended attributes, its ACL among them, and
// gives it none the file lacked: a default ACL of the folder, which a new
// file takes on, stays out of it.
TEST_F(SettingsFile, ASaveKeepsTheExtendedAttributesAndAddsNone) {
  Put("[APP]\nLock=1\n");
  const std::string fileAcl = Acl({{UserObj, 6, NoId},
                                   {NamedUser, 6, 1001},
                                   {GroupObj, 4, NoId},
                                   {Mask, 6, NoId},
                                   {Other, 0, NoId}});
  const std::string folderAcl = Acl({{UserObj, 6, NoId},
                                     {NamedUser, 6, 1002},
                                     {GroupObj, 4, NoId},
                                     {Mask, 6, NoId},
                                     {Other, 4, NoId}});
  if (setxattr(Path.c_str(), "user.zorfel", "kept", 4, 0) != 0 ||
      setxattr(Path.c_str(), "system.posix_acl_access", fileAcl.data(), fileAcl.size(), 0) != 0 ||
      setxattr(Dir.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0) != 0)
    GTEST_SKIP() << "the scratch folder's file system has no extended attributes or ACLs";
  const std::string acl = Attribute(Path, "system.posix_acl_access");
  TIniFile ini(Path);
  for (bool withAcl : {true, false}) {
    SCOPED_TRACE(withAcl ? "a file with an ACL" : "a file without one");
    if (!withAcl) {
      ASSERT_EQ(removexattr(Path.c_str(), "system.posix_acl_access"), 0);
    }
    struct stat was, now;
    ASSERT_EQ(stat(Path.c_str(), &was), 0);
    ini.WriteInteger("APP", "ISPBOARD", withAcl ? 2 : 3);
    ASSERT_EQ(stat(Path.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, was.st_ino) << "the save replaces the file as a whole";
    EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
    EXPECT_EQ(Attribute(Path, "user.zorfel"), "kept");
    EXPECT_EQ(Attribute(Path, "system.posix_acl_access"), withAcl ? acl : "");
  }
  EXPECT_EQ(Contents(), "[APP]\nLock=1\nISPBOARD=3\n");
}

// Where a user's save cannot give the new file an attribute of the old one
// (one that only root may set), the file is written in place and keeps it.
TEST_F(SettingsFile, ASaveThatCannotCarryAnAttributeWritesInPlace) {
  Put("[APP]\nLock=1\n");
  chmod(Dir.c_str(), 0777);
  if (chown(Path.c_str(), OtherUser, OtherUser) != 0 ||
      setxattr(Path.c_str(), "security.zorfel", "kept", 4, 0) != 0)
    GTEST_SKIP() << "this process cannot give a file another owner and a root-only attribute";
  struct stat was;
  ASSERT_EQ(stat(Path.c_str(), &was), 0);
  const int rc = RunAsOtherUser([&] {
    TIniFile(Path).WriteInteger("APP", "ISPBOARD", 2);
    return 0;
  });
  if (rc == -1) GTEST_SKIP() << "this process cannot run as another user";
  ASSERT_EQ(rc, 0);
  struct stat now;
  ASSERT_EQ(stat(Path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(Attribute(Path, "security.zorfel"), "kept");
  EXPECT_EQ(Contents(), "[APP]\nLock=1\nISPBOARD=2\n");
  EXPECT_EQ(Names(Dir), FileAndLock) << "no temporary file may be left behind";
}

// A settings file linked elsewhere (a dotfiles set-up) is written where the
// links lead, also before that file exists, and stays linked. A link into a
// folder that does not exist, or round in a loop, is a refused write.
TEST_F(SettingsFile, ASaveThroughLinksWritesWhereTheyLeadAlsoBeforeTheFileExists) {
  fs::create_directories(Dir + "/dots/conf");
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // where, to what
    const char* Written;                                     // null: refused
  } cases[] = {
      {"relative chain",
       {{"Zorfel.ini", "dots/next"}, {"dots/next", "conf/zorfel.ini"}},
       "dots/conf/zorfel.ini"},
      {"absolute", {{"Zorfel.ini", Dir + "/dots/absolute.ini"}}, "dots/absolute.ini"},
      {"missing folder", {{"Zorfel.ini", "nowhere/zorfel.ini"}}, nullptr},
      {"loop", {{"Zorfel.ini", "dots/loop"}, {"dots/loop", "../Zorfel.ini"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& [where, to] : c.Links) {
      fs::remove(Dir + "/" + where);
      fs::create_symlink(to, Dir + "/" + where);
    }
    TIniFile ini(Path);
    if (c.Written != nullptr) {
      ini.WriteInteger("APP", "ISPBOARD", 2);
      EXPECT_EQ(FileText(Dir + "/" + c.Written), "[APP]\nISPBOARD=2\n");
      EXPECT_EQ(ini.ReadInteger("APP", "ISPBOARD", 0), 2);
    } else {
      try {
        ini.WriteInteger("APP", "ISPBOARD", 2);
        ADD_FAILURE() << "write was not refused";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + Path);
      }
    }
    EXPECT_TRUE(fs::is_symlink(Path)) << "the link stays";
  }
  EXPECT_FALSE(fs::exists(Dir + "/nowhere"));
}
