#include "Winmsg.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "Clipbrd.h"
#include "Clock.h"
#include "CountingForm.h"
#include "ErrorBoxes.h"
#include "PeerProcess.h"
#include "QtApp.h"
#include "Session.h"
#include "SessionDir.h"
#include "Startuplock.h"
#include "Sysutils.h"
#include "Winmsgwire.h"

namespace {

std::vector<std::string> Endpoints(const TSessionDir& session) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(session.Session(), ec))
    if (e.path().filename().string()[0] == 'w') out.push_back(e.path().string());
  return out;
}

// A window in a process of its own, ready once it is findable.
class TPeerWindow : public TPeerProcess {
 public:
  explicit TPeerWindow(const std::string& caption)
      : TPeerProcess({WINMSG_PEER, "window", caption}) {
    Ready = ReadLine() == "ready";
  }
  bool Ready = false;
};

constexpr unsigned HandOff = WM_OPEN_HANDOFF;
const std::string BeginHandOff = "begin " + std::to_string(HandOff);
const std::string Deferred = "deferred " + std::to_string(HandOff);

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A window of this process that keeps back the reply to every message.
class TDeferringForm : public TForm {
 public:
  void Dispatch(TMessage& m) override {
    Replies.push_back(DeferReply(m));
    m.Result = 7;
  }
  std::vector<TSentReply> Replies;
};

// A peer of the test's own making on a window endpoint of this process,
// speaking the wire directly: what a hostile or stuck program can do. The
// window is served by this thread's event loop, which runs while it waits.
class TRawPeer {
 public:
  explicit TRawPeer(const std::string& path) {
    Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The backlog is short: a full one empties as the window accepts.
    for (int i = 0; i < 3000; ++i) {
      if (connect(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
      if (errno != EAGAIN) break;
      Serve();
    }
    ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
  }
  ~TRawPeer() { close(Fd); }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  void Send(std::uint32_t kind, unsigned msg = 0, std::int64_t lParam = 0,
            std::size_t bytes = sizeof(winmsg::Request), std::uint64_t sender = ThisProcessMark()) {
    const winmsg::Request request{winmsg::WireMagic, kind, msg, 0, 0, lParam, sender};
    ASSERT_EQ(send(Fd, &request, bytes, MSG_NOSIGNAL), static_cast<ssize_t>(bytes));
  }
  // The next reply header; nullopt when the window closed the connection
  // without one.
  std::optional<winmsg::Reply> Await() {
    for (int i = 0; i < 3000; ++i) {
      Serve();
      char buffer[sizeof(winmsg::Reply)];
      const ssize_t n = recv(Fd, buffer, sizeof buffer - Have.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return std::nullopt;
      if (n > 0) Have.append(buffer, static_cast<std::size_t>(n));
      if (Have.size() == sizeof(winmsg::Reply)) {
        winmsg::Reply reply;
        std::memcpy(&reply, Have.data(), sizeof reply);
        Have.clear();
        return reply;
      }
    }
    ADD_FAILURE() << "no answer and still connected";
    return std::nullopt;
  }
  // Connected, and nothing has come since the last reply.
  bool Open() {
    QCoreApplication::processEvents();
    char byte;
    return recv(Fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }

 private:
  // One turn of the window's event loop, then a short pause for the peer.
  static void Serve() {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int Fd = -1;
  std::string Have;
};

}  // namespace

TEST(WindowEndpoint, FollowsTheCaptionAndSendsToOwnWindowsDirectly) {
  TSessionDir session;
  TestApp();
  HWND gone;
  {
    TCountingForm form;
    EXPECT_EQ(FindWindowA(nullptr, "Alpha"), nullptr);
    // As a Designer form does it: not through SetCaption.
    form.setWindowTitle("Alpha");
    HWND alpha = FindWindowA(nullptr, "Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(FindWindowA("TMainForm", "Alpha"), nullptr) << "our windows have no class";
    EXPECT_EQ(FindWindowA(nullptr, "alpha"), nullptr) << "captions compare exactly";
    SendMessageA(alpha, WM_OPEN_HANDOFF, 7, 9);
    ASSERT_EQ(form.Received.size(), 1u) << "a window of this process is dispatched to at once";
    EXPECT_EQ(form.Received[0].WParam, 7u);
    EXPECT_EQ(form.Received[0].LParam, 9);

    form.SetCaption("Beta");
    EXPECT_EQ(FindWindowA(nullptr, "Alpha"), nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "Beta"), alpha) << "same window, same endpoint";
    EXPECT_EQ(Endpoints(session).size(), 1u);

    form.setWindowTitle("");
    EXPECT_EQ(FindWindowA(nullptr, "Beta"), nullptr);
    EXPECT_TRUE(Endpoints(session).empty());

    form.setWindowTitle("Gamma");
    gone = FindWindowA(nullptr, "Gamma");
    ASSERT_NE(gone, nullptr);
  }
  EXPECT_TRUE(Endpoints(session).empty()) << "a destroyed window leaves nothing behind";
  EXPECT_EQ(SendMessageA(gone, WM_OPEN_HANDOFF, 0, 0), 0);
  EXPECT_EQ(SendMessageA(nullptr, WM_OPEN_HANDOFF, 0, 0), 0);
}

TEST(WindowEndpoint, SendReturnsOnlyAfterTheHandlerInAnotherProcessReturned) {
  TSessionDir session;
  TPeerWindow peer("Zyr Zorfel Tools");
  ASSERT_TRUE(peer.Ready);
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  ASSERT_NE(window, nullptr);

  std::atomic<bool> returned{false};
  auto first = std::async(std::launch::async, [&] {
    LRESULT r = SendMessageA(window, HandOff, 1, 0);
    returned = true;
    return r;
  });
  ASSERT_EQ(peer.ReadLine(), BeginHandOff + " 1 -");

  // The handler runs a nested loop like a burn: the window is still found,
  // and a second send is handled inside the first.
  EXPECT_EQ(FindWindowA(nullptr, "Zyr Zorfel Tools"), window);
  EXPECT_EQ(SendMessageA(window, HandOff, 0, 0), 4242);
  EXPECT_EQ(peer.ReadLine(), BeginHandOff + " 0 -");
  EXPECT_EQ(peer.ReadLine(), "end " + std::to_string(HandOff));
  EXPECT_FALSE(returned);

  peer.WriteLine("go");
  EXPECT_EQ(first.get(), 4242);
  // Written before the answer: the handler had returned when the send did.
  EXPECT_EQ(peer.ReadLine(), "end " + std::to_string(HandOff));
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(WindowEndpoint, SendReturnsZeroWhenThePeerDiesInTheHandler) {
  TSessionDir session;
  TPeerWindow peer("Zyr Zorfel Tools");
  ASSERT_TRUE(peer.Ready);
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  bool answered = true;
  auto send = std::async(std::launch::async,
                         [&] { return SendMessageA(window, HandOff, 1, 0, nullptr, &answered); });
  ASSERT_EQ(peer.ReadLine(), BeginHandOff + " 1 -");
  peer.Signal(SIGKILL);
  EXPECT_EQ(send.get(), 0);
  EXPECT_FALSE(answered) << "a 0 that no handler gave";
}

TEST(WindowEndpoint, EndpointOfAKilledCopyIsSkippedAndRemoved) {
  TSessionDir session;
  TPeerWindow dead("Zyr Zorfel Tools");
  ASSERT_TRUE(dead.Ready);
  dead.Signal(SIGKILL);
  dead.Wait();
  const std::vector<std::string> stale = Endpoints(session);
  ASSERT_EQ(stale.size(), 1u) << "a killed copy cannot remove its endpoint";

  TPeerWindow live("Zyr Zorfel Tools");
  ASSERT_TRUE(live.Ready);
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(std::filesystem::exists(stale[0]));
  EXPECT_EQ(SendMessageA(window, HandOff, 0, 0), 4242);
  EXPECT_EQ(live.ReadLine(), BeginHandOff + " 0 -");
}

TEST(WindowEndpoint, OldestLivingWindowOfACaptionIsFoundFirst) {
  TSessionDir session;
  TPeerWindow older("Zyr Zorfel Tools");
  ASSERT_TRUE(older.Ready);
  TPeerWindow newer("Zyr Zorfel Tools");
  ASSERT_TRUE(newer.Ready);
  EXPECT_EQ(SendMessageA(FindWindowA(nullptr, "Zyr Zorfel Tools"), HandOff, 0, 0), 4242);
  EXPECT_EQ(older.ReadLine(), BeginHandOff + " 0 -");

  older.CloseInput();
  EXPECT_EQ(older.Wait(), 0);
  EXPECT_EQ(SendMessageA(FindWindowA(nullptr, "Zyr Zorfel Tools"), HandOff, 0, 0), 4242);
  EXPECT_EQ(newer.ReadLine(), BeginHandOff + " 0 -");
}

TEST(WindowEndpoint, WindowWhoseProcessDoesNotAnswerIsPassedOver) {
  TSessionDir session;
  TPeerWindow stopped("Zyr Zorfel Tools");
  ASSERT_TRUE(stopped.Ready);
  TPeerWindow live("Zyr Zorfel Tools");
  ASSERT_TRUE(live.Ready);
  stopped.Signal(SIGSTOP);
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  stopped.Signal(SIGCONT);
  EXPECT_EQ(SendMessageA(window, HandOff, 0, 0), 4242);
  EXPECT_EQ(live.ReadLine(), BeginHandOff + " 0 -");
  EXPECT_EQ(Endpoints(session).size(), 2u) << "a live endpoint is never removed";
}

// A connection whose peer runs as another user is closed unread, whatever it
// asks. Taking another user's identity needs root; the same connection from
// our own user is the control that shows the request would have been acted on.
TEST(WindowEndpoint, PeerOfAnotherUserIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TSessionDir session;
  TestApp();
  TCountingForm form;
  form.setWindowTitle("Guarded");
  const std::vector<std::string> endpoints = Endpoints(session);
  ASSERT_EQ(endpoints.size(), 1u);
  // Let the other user reach the socket at all; only the peer check remains.
  chmod(session.Path.c_str(), 0711);
  chmod(session.Session().c_str(), 0711);
  chmod(endpoints[0].c_str(), 0666);

  struct Case {
    bool otherUser;
    int exitCode;  // 0 closed unanswered, 1 answered
    std::size_t received;
  };
  for (const Case& c : {Case{true, 0, 0}, Case{false, 1, 1}}) {
    SCOPED_TRACE(c.otherUser ? "other user" : "same user");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.otherUser && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, endpoints[0].c_str(), sizeof addr.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
      winmsg::Request request{winmsg::WireMagic, winmsg::KindSend, WM_OPEN_HANDOFF, 0, 0, 0, 0};
      // The listener may close a refused connection before the request is
      // written: that is the same refusal, not a crash of the sender.
      signal(SIGPIPE, SIG_IGN);
      if (write(fd, &request, sizeof request) != sizeof request) _exit(0);
      winmsg::Reply reply;
      // Closed unread: end of file, or a reset for the request left unread.
      _exit(read(fd, &reply, sizeof reply) > 0 ? 1 : 0);
    }
    int status = 0;
    pid_t reaped = 0;
    QElapsedTimer timer;
    timer.start();
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && timer.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (reaped == 0) {
      // A sender still waiting is no verdict: it must not outlive the test.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_EQ(reaped, child) << "the sender did not finish";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_EQ(form.Received.size(), c.received);
  }
}

TEST(SessionFolder, IsRefusedUnlessPrivateToThisUser) {
  struct Case {
    const char* name;
    std::function<void(const TSessionDir&)> spoil;
  };
  const std::vector<Case> cases = {
      {"runtime folder open to the group",
       [](const TSessionDir& s) { chmod(s.Path.c_str(), 0750); }},
      {"session folder open to others",
       [](const TSessionDir& s) {
         mkdir(s.Session().c_str(), 0700);
         chmod(s.Session().c_str(), 0705);
       }},
      {"session folder a symlink",
       [](const TSessionDir& s) {
         mkdir((s.Path + "/elsewhere").c_str(), 0700);
         symlink((s.Path + "/elsewhere").c_str(), s.Session().c_str());
       }},
      {"session folder of another user",
       [](const TSessionDir& s) {
         mkdir(s.Session().c_str(), 0700);
         if (chown(s.Session().c_str(), geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) != 0)
           chmod(s.Session().c_str(), 0707);  // not root: spoil it another way
       }},
  };
  TestApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSessionDir session;
    c.spoil(session);
    EXPECT_EQ(SessionFolder(), "");
    TCountingForm form;
    form.SetCaption("Refused");
    EXPECT_EQ(FindWindowA(nullptr, "Refused"), nullptr);
    struct stat st;
    if (lstat(session.Session().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(Endpoints(session).empty());
    }
  }
}

TEST(SessionFolder, FallsBackToAPrivateFolderInTmp) {
  TSessionDir session;
  for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
    if (value == nullptr)
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", value, 1);
    const std::string expected = "/tmp/zorfel-" + std::to_string(geteuid());
    EXPECT_EQ(SessionFolder(), expected);
    struct stat st;
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

namespace {
class TThrowingForm : public TForm {
 public:
  void Dispatch(TMessage&) override { throw Exception("Cannot open clipboard"); }
};
}  // namespace

TEST(WindowEndpoint, ExceptionOfTheHandlerIsShownThereAndTheResultIsZero) {
  TSessionDir session;
  TestApp();
  TThrowingForm form;
  form.SetCaption("Thrower");
  TErrorBoxes boxes;
  EXPECT_EQ(SendMessageA(FindWindowA(nullptr, "Thrower"), WM_OPEN_HANDOFF, 0, 0), 0);
  EXPECT_EQ(TErrorBoxes::Shown(), std::vector<std::string>{"Cannot open clipboard"});
}

// A handler that keeps its reply back has the sender told at once that its
// message was taken; the sender waits on after the handler has returned,
// while the window serves others, until the reply is completed. A reply let
// go unanswered gives 0; so does one whose window closes, which the sender
// can tell from an answer.
TEST(WindowEndpoint, AReplyKeptBackComesWhenItIsCompleted) {
  TSessionDir session;
  TPeerProcess peer({WINMSG_PEER, "window", "Zyr Zorfel Tools", "defer"});
  ASSERT_EQ(peer.ReadLine(), "ready");
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  ASSERT_NE(window, nullptr);
  std::atomic<int> taken{0};
  bool answered[3] = {false, false, true};
  int sends = 0;
  auto send = [&] {
    bool* mine = &answered[sends++];
    return std::async(std::launch::async, [&, mine] {
      return SendMessageA(
          window, HandOff, 0, 0, [&] { ++taken; }, mine);
    });
  };
  // Each send: the handler starts, is told to go on, keeps its reply back.
  auto kept = [&](int nth) {
    EXPECT_EQ(peer.ReadLine(), BeginHandOff + " 0 -");
    EXPECT_EQ(taken, nth - 1) << "not taken before the handler keeps its reply back";
    peer.WriteLine("go");
    EXPECT_EQ(peer.ReadLine(), Deferred);
    EXPECT_TRUE(Eventually([&] { return taken == nth; }));
  };

  auto completed = send();
  kept(1);
  EXPECT_EQ(completed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the sender waits on after the handler has returned";
  EXPECT_EQ(FindWindowA(nullptr, "Zyr Zorfel Tools"), window);
  auto dropped = send();
  kept(2);
  peer.WriteLine("complete");
  EXPECT_EQ(peer.ReadLine(), "completed");
  EXPECT_EQ(completed.get(), 4242);
  peer.WriteLine("drop");
  EXPECT_EQ(peer.ReadLine(), "dropped");
  EXPECT_EQ(dropped.get(), 0);

  auto orphaned = send();
  kept(3);
  peer.WriteLine("close");
  EXPECT_EQ(peer.ReadLine(), "closed");
  EXPECT_EQ(orphaned.get(), 0) << "its window is gone";
  EXPECT_EQ(taken, 3);
  EXPECT_TRUE(answered[0]);
  EXPECT_TRUE(answered[1]) << "let go unanswered, it answers 0";
  EXPECT_FALSE(answered[2]);
}

// Within one process nothing waits on a socket: the reply cannot be kept
// back, the handler's result stands, and `taken` runs when it returns.
TEST(WindowEndpoint, AMessageOfThisProcessIsNeverKeptBack) {
  TSessionDir session;
  TestApp();
  TDeferringForm form;
  form.SetCaption("Local");
  bool taken = false;
  bool answered = false;
  EXPECT_EQ(SendMessageA(
                FindWindowA(nullptr, "Local"), HandOff, 0, 0, [&] { taken = true; }, &answered),
            7);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(answered);
  EXPECT_EQ(form.SendMessage(HandOff, 0, 0), 7);
  ASSERT_EQ(form.Replies.size(), 2u);
  EXPECT_FALSE(form.Replies[0]);
  EXPECT_FALSE(form.Replies[1]);
}

// Only the caption query and WM_OPEN_HANDOFF cross processes: any other
// message number is closed unanswered and never reaches the window, however
// it is dressed (an lParam a handler would take for a pointer).
TEST(WindowEndpoint, OtherMessagesOfAnotherProcessAreRefused) {
  TSessionDir session;
  TestApp();
  TCountingForm form;
  form.SetCaption("Guarded");
  const std::string path = Endpoints(session).at(0);
  for (unsigned msg : {WM_DEVICECHANGE, WM_ISP_PROGRESS, WM_USER + 5, 0u, HandOff + 1}) {
    SCOPED_TRACE(msg);
    TRawPeer peer(path);
    peer.Send(winmsg::KindSend, msg, 0x4141414141);
    EXPECT_FALSE(peer.Await()) << "closed unanswered";
  }
  EXPECT_TRUE(form.Received.empty());
  TRawPeer handOff(path);
  handOff.Send(winmsg::KindSend, HandOff);
  const auto reply = handOff.Await();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Magic, winmsg::WireMagic);
  ASSERT_EQ(form.Received.size(), 1u);
  EXPECT_EQ(form.Received[0].Msg, HandOff);
}

// A peer that connects and sends no whole request is let go after a while;
// a sender whose reply is kept back is not idle and waits on.
TEST(WindowEndpoint, APeerThatSendsNothingIsLetGo) {
  TSessionDir session;
  TestApp();
  ScopedFakeClock clock;
  TDeferringForm form;
  form.SetCaption("Idle");
  const std::string path = Endpoints(session).at(0);
  TRawPeer waiting(path);
  waiting.Send(winmsg::KindSend, HandOff);
  const auto interim = waiting.Await();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->Magic, winmsg::TakenMagic);
  TRawPeer silent(path);
  TRawPeer half(path);
  half.Send(winmsg::KindSend, HandOff, 0, sizeof(winmsg::Request) / 2);
  // Accepted in turn: once this one is answered, the two before it are in.
  TRawPeer query(path);
  query.Send(winmsg::KindQueryCaption);
  ASSERT_TRUE(query.Await());
  EXPECT_TRUE(silent.Open());
  EXPECT_TRUE(half.Open());

  clock->Advance(60 * 1000000LL);
  EXPECT_FALSE(silent.Await()) << "closed unanswered";
  EXPECT_FALSE(half.Await());
  EXPECT_TRUE(waiting.Open());
  ASSERT_EQ(form.Replies.size(), 1u);
  form.Replies[0].Complete(5);
  const auto final = waiting.Await();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->Magic, winmsg::WireMagic);
  EXPECT_EQ(final->Result, 5);
}

// Idle peers filling every connection of a window cannot keep the next
// sender out: the one idle the longest makes room. Senders whose replies are
// kept back are not idle and keep theirs.
TEST(WindowEndpoint, WithEveryConnectionTakenTheOldestIdlePeerMakesRoom) {
  TSessionDir session;
  TestApp();
  ScopedFakeClock clock;  // no peer times out meanwhile, however slow the machine
  TDeferringForm form;
  form.SetCaption("Full");
  const std::string path = Endpoints(session).at(0);
  TRawPeer waiting(path);
  waiting.Send(winmsg::KindSend, HandOff);
  ASSERT_TRUE(waiting.Await());
  std::vector<std::unique_ptr<TRawPeer>> idle;
  while (idle.size() + 1 < winmsg::MaxConnections) idle.push_back(std::make_unique<TRawPeer>(path));
  TRawPeer next(path);
  next.Send(winmsg::KindQueryCaption);
  const auto reply = next.Await();
  ASSERT_TRUE(reply) << "served";
  EXPECT_EQ(reply->Length, 4u);
  EXPECT_FALSE(idle.front()->Await()) << "the oldest idle peer made room";
  EXPECT_TRUE(idle[1]->Open());
  EXPECT_TRUE(waiting.Open());
}

// A window out of descriptors cannot accept; the connection stays queued
// and its socket readable. Each failed accept is one line of the debug
// trace: the window stops listening for a while after each, instead of
// failing again at full speed, and serves again once descriptors are free.
TEST(WindowEndpoint, AFailedAcceptBacksOffInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // Their runtime opens descriptors of its own to check memory, and takes
  // the window's lack of them for a fault.
  GTEST_SKIP() << "out of descriptors, the sanitizers report faults of their own";
#endif
  TSessionDir session;
  TPeerWindow peer("Zyr Zorfel Tools");
  ASSERT_TRUE(peer.Ready);
  const std::string path = Endpoints(session).at(0);
  peer.WriteLine("limit");
  ASSERT_EQ(peer.ReadLine(), "limited");
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  peer.WriteLine("failed-accepts");
  const int failures = std::stoi("0" + peer.ReadLine());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(failures, 1) << "the accept did fail";
  // A spinning window fails thousands of times a second, even on a busy
  // machine; one that waits between attempts, a handful.
  EXPECT_LE(failures, 10 + 20 * seconds);

  for (int fd : queued) close(fd);
  peer.WriteLine("unlimit");
  ASSERT_EQ(peer.ReadLine(), "unlimited");
  HWND window = FindWindowA(nullptr, "Zyr Zorfel Tools");
  ASSERT_NE(window, nullptr) << "listening again";
  EXPECT_EQ(SendMessageA(window, HandOff, 0, 0), 4242);
}

namespace {

// The clipboard as the sending copy leaves it: the text, its NUL, and the
// writer's mark; no mark at all when `mark` is empty.
void PutOnClipboard(const TSessionDir& session, const std::string& text, const std::string& mark) {
  SessionFolder();  // made as the program makes it
  std::ofstream(session.Session() + "/clipboard", std::ios::binary | std::ios::trunc)
      << text << '\0' << mark;
}

std::string Hex(std::uint64_t mark) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mark));
  return text;
}

// A window that reads the clipboard in its handler, as the main window does
// with a hand-off.
class TClipboardReadingForm : public TForm {
 public:
  void Dispatch(TMessage&) override {
    Read.push_back(Clipboard()->HasFormat(CF_TEXT) ? Clipboard()->AsText() : "-");
  }
  std::vector<std::string> Read;
};

}  // namespace

// In the handler of a message another process sent, the clipboard holds
// text only when that process wrote it: a name left there for another
// copy's request is never taken for the sender's own. Outside a handler any
// text of the session is read, as before.
TEST(WindowEndpoint, AHandlerReadsOnlyTheTextItsOwnSenderWrote) {
  TSessionDir session;
  TestApp();
  TClipboardReadingForm form;
  form.SetCaption("Reader");
  const std::string path = Endpoints(session).at(0);
  constexpr std::uint64_t Sender = 0x5e4de7;
  const struct {
    const char* name;
    std::string mark;
    std::uint64_t sender;
    std::string read;
  } cases[] = {
      {"written by the sender", Hex(Sender), Sender, "/tmp/mine.hex"},
      {"written by another copy", Hex(Sender + 1), Sender, "-"},
      {"without a mark", "", Sender, "-"},
      {"a request without a mark", "", 0, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutOnClipboard(session, "/tmp/mine.hex", c.mark);
    TRawPeer peer(path);
    peer.Send(winmsg::KindSend, HandOff, 0, sizeof(winmsg::Request), c.sender);
    ASSERT_TRUE(peer.Await());
    ASSERT_FALSE(form.Read.empty());
    EXPECT_EQ(form.Read.back(), c.read);
    EXPECT_EQ(Clipboard()->AsText(), "/tmp/mine.hex") << "outside a handler";
  }
  // This process's own text, for a message it sends its own window.
  Clipboard()->SetAsText("/tmp/own.hex");
  SendMessageA(FindWindowA(nullptr, "Reader"), HandOff, 0, 0);
  EXPECT_EQ(form.Read.back(), "/tmp/own.hex");
}

// A copy whose window was stopped before it read the copy's request, and
// that was then killed, leaves the request queued. The window drops it when
// it comes to it, saying so, rather than reading the clipboard, where
// another copy's name has been put since: the next sender's file is taken
// once, for its own request.
TEST(WindowEndpoint, AHandOffWhoseSenderEndedBeforeTheWindowTookItIsDropped) {
  TSessionDir session;
  testing::internal::CaptureStderr();
  TPeerWindow window("Zyr Zorfel Tools");
  ASSERT_TRUE(window.Ready);
  const std::string path = Endpoints(session).at(0);
  window.Signal(SIGSTOP);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t sender = fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    // Only system calls here: the test process has threads.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const winmsg::Request request{
        winmsg::WireMagic, winmsg::KindSend, WM_OPEN_HANDOFF, 0, 0, 0, 0xa11ce};
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        write(fd, &request, sizeof request) != sizeof request)
      _exit(1);
    if (write(ready[1], "s", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the request is queued";
  close(ready[0]);
  PutOnClipboard(session, "/tmp/b.hex", Hex(0xb0b));  // the next copy's, meanwhile
  kill(sender, SIGKILL);
  ASSERT_EQ(waitpid(sender, nullptr, 0), sender);
  window.Signal(SIGCONT);

  Clipboard()->SetAsText("/tmp/c.hex");
  HWND found = FindWindowA(nullptr, "Zyr Zorfel Tools");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SendMessageA(found, HandOff, 0, 0), 4242);
  // A probe after it: the dropped request came long before, so a line of its
  // handler would show up by then.
  EXPECT_EQ(SendMessageA(found, HandOff, 2, 0), 4242);
  window.CloseInput();
  EXPECT_EQ(window.Wait(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(window.ReadLine(), BeginHandOff + " 0 /tmp/c.hex");
  EXPECT_EQ(window.ReadLine(), "end " + std::to_string(HandOff));
  EXPECT_EQ(window.ReadLine(), BeginHandOff + " 2 /tmp/c.hex");
  EXPECT_NE(err.find("dropped a hand-off from process " + std::to_string(sender) +
                     ": it ended before this window took it"),
            std::string::npos)
      << err;
}

// A window whose backlog of connections is full (its process has not come
// round to accepting: stopped, busy, twenty copies asking at once) is a
// window, waited for within the search's bound as a slow answer is; it is
// never taken for no window at all.
TEST(WindowEndpoint, AWindowWithAFullBacklogIsWaitedFor) {
  TSessionDir session;
  TestApp();
  ASSERT_EQ(SessionFolder(), session.Session());
  const std::string path = session.Session() + "/w0000000000000001-1-1";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> queued;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      close(fd);
      break;
    }
    queued.push_back(fd);
  }
  ASSERT_FALSE(queued.empty());
  auto found = std::async(std::launch::async, [] { return FindWindowA(nullptr, "Busy"); });
  EXPECT_EQ(found.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the full backlog was taken for no window";
  // The window comes round to it: the queued peers first, then the finder.
  for (std::size_t i = 0; i < queued.size(); ++i) close(accept(listener, nullptr, nullptr));
  const int finder = accept(listener, nullptr, nullptr);
  ASSERT_GE(finder, 0);
  winmsg::Request request{};
  ASSERT_EQ(recv(finder, &request, sizeof request, MSG_WAITALL),
            static_cast<ssize_t>(sizeof request));
  EXPECT_EQ(request.Kind, winmsg::KindQueryCaption);
  const winmsg::Reply reply{winmsg::WireMagic, 4, 0};
  ASSERT_EQ(send(finder, &reply, sizeof reply, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof reply));
  ASSERT_EQ(send(finder, "Busy", 4, MSG_NOSIGNAL), 4);
  EXPECT_NE(found.get(), nullptr);
  close(finder);
  for (int fd : queued) close(fd);
  close(listener);
}

// Copies started together take turns through the start-up lock; a holder
// that never lets go delays the next copy only for a bounded time.
TEST(StartupLock, IsTakenInTurnAndTheWaitIsBounded) {
  TSessionDir session;
  ASSERT_TRUE(HoldStartupLock());
  ASSERT_TRUE(HoldStartupLock()) << "held already";
  const std::string path = session.Session() + "/startup.lock";
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "another copy must wait";
  ReleaseStartupLock();
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(HoldStartupLock(50));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zorfel.handoff"), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  close(other);
  EXPECT_TRUE(HoldStartupLock(50));
  ReleaseStartupLock();

  // Never through a symlink: another program's file is not ours to lock.
  unlink(path.c_str());
  ASSERT_EQ(symlink((session.Path + "/elsewhere").c_str(), path.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(HoldStartupLock(50));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(session.Path + "/elsewhere"));
}
