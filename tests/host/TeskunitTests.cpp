#include "Teskunit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "Clipbrd.h"
#include "Clock.h"
#include "CountingForm.h"
#include "PeerProcess.h"
#include "QtApp.h"
#include "ScratchFolder.h"
#include "SessionDir.h"
#include "Startuplock.h"
#include "Sysutils.h"

namespace {

const std::string WindowTitle = "Zyr Zorfel Tools";
const std::string BeginHandOff = "begin " + std::to_string(WM_OPEN_HANDOFF) + " 0 ";
// A hand-off the copy tells apart by its wParam: no other message crosses.
constexpr WPARAM Probe = 2;

// The running copy: a window captioned like the program's main window, in a
// process of its own.
class TRunningCopy : public TPeerProcess {
 public:
  TRunningCopy() : TPeerProcess({WINMSG_PEER, "window", WindowTitle}) {
    Ready = ReadLine() == "ready";
  }
  // The first message the copy received since the last look, seen through a
  // probe sent now: the probe's own line when nothing came before it.
  std::string NextReceived() {
    TCheckAppRun check;
    check.Title = WindowTitle;
    EXPECT_TRUE(check.FindRunningWindow());
    EXPECT_EQ(SendMessageA(check.RunningWindow, WM_OPEN_HANDOFF, Probe, 0), 4242);
    return ReadLine();
  }
  bool Ready = false;
};

const std::string ProbeLine =
    "begin " + std::to_string(WM_OPEN_HANDOFF) + " " + std::to_string(Probe) + " ";

// A copy's check, as the entry runs it; a copy that goes on starting lets the
// start-up lock go here, as its window would.
bool ShouldStart(std::vector<const char*> argv) {
  TCheckAppRun check;
  check.Title = WindowTitle;
  const bool start = check.ShouldStart(static_cast<int>(argv.size()), argv.data());
  ReleaseStartupLock();
  return start;
}

// What another copy would find: the lock of that name free to take.
bool LockFree(const TSessionDir& session, const char* name = "startup.lock") {
  const int fd = open((session.Session() + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// Runs the test body in another working folder, and comes back.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& folder) {
    char* old = getcwd(nullptr, 0);
    Old = old;
    std::free(old);
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  ~TWorkingFolder() { EXPECT_EQ(chdir(Old.c_str()), 0); }

 private:
  std::string Old;
};

}  // namespace

TEST(CheckAppRun, StartsWhenNoCopyRunsEvenWithAFile) {
  TSessionDir session;
  TCheckAppRun check;
  check.Title = WindowTitle;
  EXPECT_FALSE(check.FindRunningWindow());
  EXPECT_EQ(check.RunningWindow, nullptr);
  EXPECT_TRUE(ShouldStart({"Zorfel", "/tmp/a.hex"}));
  EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));
}

TEST(CheckAppRun, FindsAWindowOfThisProcessToo) {
  TSessionDir session;
  TestApp();
  TCountingForm form;
  form.SetCaption(WindowTitle);
  TCheckAppRun check;
  check.Title = WindowTitle;
  EXPECT_TRUE(check.FindRunningWindow());
  EXPECT_NE(check.RunningWindow, nullptr);
}

TEST(CheckAppRun, CopyWithoutAFileStartsAsAFurtherInstance) {
  TSessionDir session;
  TRunningCopy running;
  ASSERT_TRUE(running.Ready);
  EXPECT_TRUE(ShouldStart({"Zorfel"}));
  EXPECT_EQ(running.NextReceived(), ProbeLine + "-") << "nothing was handed over";
}

TEST(CheckAppRun, CopyWithAFileHandsItOverJoinedAndEnds) {
  struct Case {
    const char* name;
    std::vector<const char*> argv;
    std::string handed;
  };
  TScratchFolder folder("zorfel-cwd");
  const std::string here = std::filesystem::canonical(folder.Path).string();
  TWorkingFolder in(here);
  const std::vector<Case> cases = {
      {"path split at its blank",
       {"Zorfel", "/home/u/My", "Files/a.hex"},
       "/home/u/My Files/a.hex"},
      {"path as one argument", {"Zorfel", "/home/u/My Files/a.hex"}, "/home/u/My Files/a.hex"},
      // The running copy's folder is another: the name goes over absolute.
      {"relative name split at its blank",
       {"Zorfel", "My", "Files/a.hex"},
       here + "/My Files/a.hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSessionDir session;
    TRunningCopy running;
    ASSERT_TRUE(running.Ready);
    EXPECT_FALSE(ShouldStart(c.argv));
    EXPECT_EQ(running.ReadLine(), BeginHandOff + c.handed) << "on the clipboard when it arrived";
    EXPECT_EQ(running.ReadLine(), "end " + std::to_string(WM_OPEN_HANDOFF));
    EXPECT_EQ(Clipboard()->AsText(), c.handed);
  }
}

TEST(CheckAppRun, NothingIsSentWhenTheClipboardCannotBeWritten) {
  TSessionDir session;
  ScopedFakeClock clock;
  TRunningCopy running;
  ASSERT_TRUE(running.Ready);
  Clipboard()->SetAsText("what the user had");
  {
    TPeerProcess holder({WINMSG_PEER, "hold-clipboard"});
    ASSERT_EQ(holder.ReadLine(), "ready");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ShouldStart({"Zorfel", "/tmp/a.hex"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/tmp/a.hex"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot open clipboard"), std::string::npos) << err;
  }
  EXPECT_EQ(running.NextReceived(), ProbeLine + "what the user had");
}

TEST(ClipboardText, IsACopyOfTheTextOrNull) {
  TSessionDir session;
  int length = -1;
  EXPECT_EQ(GetClipboardText(&length), nullptr);
  EXPECT_EQ(length, 0);

  Clipboard()->SetAsText("/home/u/My Files/a.hex");
  std::unique_ptr<char[]> text(GetClipboardText(&length));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "/home/u/My Files/a.hex");
  EXPECT_EQ(length, 22);

  Clipboard()->SetAsText("");
  text.reset(GetClipboardText(&length));
  ASSERT_NE(text, nullptr) << "empty text is still text";
  EXPECT_EQ(length, 0);
}

TEST(ClipboardText, CannotOpenIsNotCaught) {
  TSessionDir session;
  ScopedFakeClock clock;
  Clipboard()->SetAsText("x");
  TPeerProcess holder({WINMSG_PEER, "hold-clipboard"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  int length = -1;
  try {
    delete[] GetClipboardText(&length);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot open clipboard");
  }
  EXPECT_EQ(length, 0);
}

// Joined first, then made absolute against the folder the copy was started
// in, with nothing else changed.
TEST(CommandLineFileName, IsTheJoinedNameMadeAbsolute) {
  TScratchFolder folder("zorfel-cwd");
  const std::string here = std::filesystem::canonical(folder.Path).string();
  struct Case {
    const char* name;
    std::string folder;
    std::vector<const char*> argv;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"absolute", here, {"Zorfel", "/srv/a.hex"}, "/srv/a.hex"},
      {"relative", here, {"Zorfel", "a.hex"}, here + "/a.hex"},
      {"relative, split", here, {"Zorfel", "My", "Files/a.hex"}, here + "/My Files/a.hex"},
      // Nothing to resolve: the burn finds no file and says so. Under the
      // fresh scratch folder, so that no folder of the machine's can match.
      {"a folder that does not exist stays as given",
       here,
       {"Zorfel", "missing/../x/./a.hex"},
       here + "/missing/../x/./a.hex"},
      {"from the root", "/", {"Zorfel", "a.hex"}, "/a.hex"},
      {"no arguments", here, {"Zorfel"}, ""},
      {"an empty argument is no file", here, {"Zorfel", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkingFolder in(c.folder);
    EXPECT_EQ(CommandLineFileName(static_cast<int>(c.argv.size()), c.argv.data()), c.expected);
  }
}

// A name through ".." is kept by the real folder: one file, one name in the
// recent list, and still the file once the folder it was given from is
// gone. The file's own name is not resolved: a link keeps its name.
TEST(CommandLineFileName, DotDotNamesTheRealFolderAndKeepsTheFilesOwnName) {
  namespace fs = std::filesystem;
  TScratchFolder folder("zorfel-cwd");
  const std::string root = fs::canonical(folder.Path).string();
  folder.Put("out/fw.hex", "1");
  folder.Put("deep/fw.hex", "2");
  fs::create_directories(root + "/build");
  fs::create_directories(root + "/deep/sub");
  fs::create_symlink("fw.hex", root + "/out/link.hex");
  fs::create_symlink("deep/sub", root + "/ln");
  struct Case {
    const char* name;
    const char* given;
    std::string expected;
    const char* removedAfter;  // a folder that goes once the name is made
  };
  const std::vector<Case> cases = {
      {"removed folder", "../out/fw.hex", root + "/out/fw.hex", "build"},
      {"symlinked file", "../out/link.hex", root + "/out/link.hex", nullptr},
      // ".." of a linked folder is the parent of where the link leads.
      {"symlinked folder", "../ln/../fw.hex", root + "/deep/fw.hex", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root + "/build");
    std::string name;
    {
      TWorkingFolder in(root + "/build");
      const char* argv[] = {"Zorfel", c.given};
      name = CommandLineFileName(2, argv);
    }
    EXPECT_EQ(name, c.expected);
    if (c.removedAfter != nullptr) fs::remove_all(root + "/" + c.removedAfter);
    EXPECT_TRUE(FileExists(name)) << name;
  }
  EXPECT_TRUE(fs::is_symlink(root + "/out/link.hex"));
}

TEST(CommandLineFileName, ARelativeNameInAFolderThatIsGoneIsRefused) {
  TScratchFolder folder("zorfel-cwd");
  const std::string gone = (folder.Path / "gone").string();
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  TWorkingFolder in(gone);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  const char* relative[] = {"Zorfel", "a.hex"};
  EXPECT_THROW(CommandLineFileName(2, relative), Exception);
  const char* absolute[] = {"Zorfel", "/srv/a.hex"};
  EXPECT_EQ(CommandLineFileName(2, absolute), "/srv/a.hex");
}

// The sending copy holds the start-up and hand-off locks until the running
// copy has read the name off the clipboard, so the next copy's name cannot
// replace it; the copy itself ends only when the window answers after the
// burn.
TEST(CheckAppRun, TheLocksAreHeldUntilTheRunningCopyHasTakenTheName) {
  TSessionDir session;
  TPeerProcess running({WINMSG_PEER, "window", WindowTitle, "defer"});
  ASSERT_EQ(running.ReadLine(), "ready");
  auto sender = std::async(std::launch::async, [] {
    TCheckAppRun check;
    check.Title = WindowTitle;
    const char* argv[] = {"Zorfel", "/tmp/a.hex"};
    return check.ShouldStart(2, argv);
  });
  ASSERT_EQ(running.ReadLine(), BeginHandOff + "/tmp/a.hex");
  EXPECT_FALSE(LockFree(session)) << "the name is not taken yet";
  EXPECT_FALSE(LockFree(session, "handoff.lock")) << "the name is not taken yet";
  running.WriteLine("go");
  ASSERT_EQ(running.ReadLine(), "deferred " + std::to_string(WM_OPEN_HANDOFF));
  bool free = false;
  for (int i = 0; i < 3000 && !(free = LockFree(session) && LockFree(session, "handoff.lock")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(free);
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the copy waits for its burn";
  running.WriteLine("complete");
  EXPECT_FALSE(sender.get());
}

// Copies that waited out the start-up lock together (a window that took long
// to build held it) go on together. While another copy's name waits on the
// clipboard for the window to read it, a copy writes nothing there: its name
// would take the other's place, and the window would burn it twice and the
// other never, each sender told that its file was burned.
TEST(CheckAppRun, ANameWaitingOnTheClipboardIsNotOverwritten) {
  TSessionDir session;
  TRunningCopy running;
  ASSERT_TRUE(running.Ready);
  // The other copy: its name written, the window not yet reached.
  const int other =
      open((session.Session() + "/handoff.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  {
    TClipboard* clipboard = Clipboard();
    clipboard->Open();
    clipboard->SetTextBuf("/tmp/other.hex");
    clipboard->Close();
  }
  auto sender = std::async(std::launch::async, [] {
    return ShouldStart({"Zorfel", "/tmp/a.hex"});
  });
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Read as the window would, from its own process: the slot's file.
  std::ifstream slot(session.Session() + "/clipboard", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(slot)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("/tmp/other.hex", 0), 0u) << "the waiting name was replaced: " << text;
  close(other);
  EXPECT_FALSE(sender.get());
  EXPECT_EQ(running.ReadLine(), BeginHandOff + "/tmp/a.hex");
}

// A copy whose file the window did not burn says so on standard error,
// naming the file: the window closed before the file's turn came, found no
// name of the copy's on the clipboard, or went without answering. A burned
// file goes by without a word; the copy ends all the same.
TEST(CheckAppRun, AFileTheWindowDidNotBurnIsNamedOnStandardError) {
  const struct {
    const char* name;
    std::string command;
    std::string line;
  } cases[] = {
      {"burned", "complete " + std::to_string(HandOffBurned), ""},
      {"closed before its turn", "complete " + std::to_string(HandOffClosed),
       "zorfel.handoff: /tmp/a.hex not burned: the window was closed before its turn\n"},
      {"no name found", "complete " + std::to_string(HandOffNoName),
       "zorfel.handoff: /tmp/a.hex not burned: the running copy found no name on the clipboard\n"},
      {"no answer", "close",
       "zorfel.handoff: /tmp/a.hex may not have been burned: the running copy ended without "
       "answering\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSessionDir session;
    TPeerProcess running({WINMSG_PEER, "window", WindowTitle, "defer"});
    ASSERT_EQ(running.ReadLine(), "ready");
    testing::internal::CaptureStderr();
    auto sender = std::async(std::launch::async, [] {
      return ShouldStart({"Zorfel", "/tmp/a.hex"});
    });
    EXPECT_EQ(running.ReadLine(), BeginHandOff + "/tmp/a.hex");
    running.WriteLine("go");
    EXPECT_EQ(running.ReadLine(), "deferred " + std::to_string(WM_OPEN_HANDOFF));
    running.WriteLine(c.command);
    EXPECT_NE(running.ReadLine(), "");
    EXPECT_FALSE(sender.get());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.line.empty()) {
      EXPECT_EQ(err.find("zorfel.handoff"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
  }
}
