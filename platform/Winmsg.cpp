#include "Winmsg.h"

#include <dirent.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Clock.h"
#include "Diagnostics.h"
#include "Forms.h"
#include "Session.h"
#include "Sysutils.h"
#include "Winmsgwire.h"

using winmsg::Reply;
using winmsg::Request;

namespace {

// A peer that has connected but not answered a caption query by then is
// treated as absent. Only the query is bounded: a send waits for as long as
// the handler runs (a burn takes minutes). A window answers from its event
// loop, which a loaded machine can keep from running for seconds; a window
// passed over for that would see a second window open beside it.
constexpr int QueryTimeoutMs = 10000;
// A peer writes its whole request as soon as it has connected; one that has
// not done so by then holds a connection for nothing and is let go. Measured
// on the platform clock, looked at every IdleCheckMs.
constexpr std::int64_t IdleTimeoutUs = 5000000;
constexpr int IdleCheckMs = 250;
// After a failed accept (out of descriptors or memory) an endpoint stops
// listening for this long: the connection stays queued and the socket
// readable, so listening on would only repeat the failure at full speed.
constexpr int AcceptBackoffMs = 200;

// The only message another process may send: the others carry pointers or
// handles of this process in their parameters, or are this process's own.
bool CrossesProcesses(unsigned msg) { return msg == WM_OPEN_HANDOFF; }

// ---- endpoint names --------------------------------------------------------
// "w" + the monotonic time of creation (16 hex digits) + "-" + pid + "-" +
// a serial. Sorting the names sorts the windows oldest first; the pid and
// serial keep two windows made in the same nanosecond apart.

bool IsEndpointName(const char* name) {
  if (name[0] != 'w' || name[1] == '\0') return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (std::strchr("0123456789abcdef-", *p) == nullptr) return false;
  return true;
}

std::string NewEndpointName() {
  static unsigned serial = 0;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const unsigned long long ns = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
                                static_cast<unsigned long long>(ts.tv_nsec);
  char name[64];
  std::snprintf(name, sizeof name, "w%016llx-%ld-%u", ns, static_cast<long>(getpid()), ++serial);
  return name;
}

// ---- socket helpers ---------------------------------------------------------

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The other end runs as our user. Checked on every connection, both ways:
// nothing another user sends is acted on, and nothing is sent to one.
bool PeerIsOurUser(int fd, pid_t* pid = nullptr) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (pid != nullptr) *pid = cred.pid;
  return cred.uid == geteuid();
}

// Whether the sender of a request read off this connection still waits for
// its answer. A sender writes nothing after its request, so a connection
// closed from its end means that the sender has ended (killed, or Ctrl+C
// while the window could not read): what it left on the clipboard for the
// request may by now have been replaced with another copy's name.
bool SenderWaits(int fd) {
  pollfd pfd{fd, POLLRDHUP, 0};
  int r;
  do {
    r = poll(&pfd, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r == 0 || (r > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes. deadline null: waits as long as it takes.
bool ReadAll(int fd, void* data, std::size_t size,
             const std::chrono::steady_clock::time_point* deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (deadline != nullptr) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd, POLLIN, 0};
      int r = poll(&pfd, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Connects to an endpoint; -1 with error set when that fails. An endpoint
// whose process has died refuses at once (ECONNREFUSED). One whose backlog
// is full (its process has not come round to accepting: stopped, busy, or
// many copies asking at once) is a window all the same: the connect waits
// for room, until the deadline when one is given (EAGAIN then), else for
// as long as it takes.
int Connect(const std::string& path, const std::chrono::steady_clock::time_point* deadline,
            int& error) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    error = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  for (;;) {
    if (deadline != nullptr) {
      // A blocking connect to a full backlog sleeps until the listener
      // accepts, at most the send time-out.
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = EAGAIN;
        close(fd);
        return -1;
      }
      const timeval timeout{static_cast<time_t>(left.count() / 1000000),
                            static_cast<suseconds_t>(left.count() % 1000000)};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (errno == EINTR) continue;
    error = errno;
    close(fd);
    return -1;
  }
}

// ---- the windows of this process ------------------------------------------

struct Endpoint {
  TForm* Form = nullptr;
  std::string Path;
  std::string Caption;
  int Fd = -1;
  QSocketNotifier* Notifier = nullptr;
};

struct Connection {
  int Fd = -1;
  pid_t Peer = 0;            // the connecting process, for what is said of it
  std::uint64_t Id = 0;      // what a kept-back reply names it by
  TForm* FormKey = nullptr;  // the window served, for matching after it is gone
  QPointer<TForm> Form;
  QSocketNotifier* Notifier = nullptr;
  QTimer* IdleCheck = nullptr;  // a child of Notifier
  Request Buffer{};
  std::size_t Have = 0;
  std::int64_t Since = 0;  // accepted at, platform clock
  bool Busy = false;       // inside the handler: replies when it returns
  bool Deferred = false;   // the handler kept its reply back (TSentReply)
  // Waiting for a whole request; nothing else can time out or make room.
  bool Idle() const { return !Busy && !Deferred; }
};

// A send whose handler runs now, innermost last: DeferReply finds its
// connection by the message record, the clipboard its sender's mark. A send
// within this process has no connection.
struct Dispatching {
  const TMessage* Message;
  std::shared_ptr<Connection> Conn;
  std::uint64_t Sender;
};

// Guards the endpoints (their paths and captions are read by FindWindowA on
// whatever thread calls it) and the handle table.
std::mutex Lock;
std::map<TForm*, std::unique_ptr<Endpoint>> Endpoints;
// Full endpoint paths; a handle is its index + 1.
std::vector<std::string> Handles;
// Touched on the user-interface thread only; in the order of acceptance.
std::vector<std::shared_ptr<Connection>> Connections;
// Of the thread that runs the handlers.
thread_local std::vector<Dispatching> DispatchStack;
std::uint64_t LastConnectionId = 0;

void ReportOnce(const std::string& what) {
  static std::mutex reportLock;
  static std::vector<std::string> reported;
  std::lock_guard<std::mutex> guard(reportLock);
  if (std::find(reported.begin(), reported.end(), what) != reported.end()) return;
  reported.push_back(what);
  qCWarning(LogHandOff, "%s", what.c_str());
}

void DropConnection(const std::shared_ptr<Connection>& c) {
  auto it = std::find(Connections.begin(), Connections.end(), c);
  if (it != Connections.end()) Connections.erase(it);
  if (c->IdleCheck != nullptr) c->IdleCheck->stop();
  c->IdleCheck = nullptr;
  if (c->Notifier != nullptr) {
    c->Notifier->setEnabled(false);
    // It may be the notifier whose signal is running now.
    c->Notifier->deleteLater();
    c->Notifier = nullptr;
  }
  if (c->Fd >= 0) close(c->Fd);
  c->Fd = -1;
}

std::shared_ptr<Connection> FindConnection(const Connection* raw) {
  for (const auto& c : Connections)
    if (c.get() == raw) return c;
  return nullptr;
}

bool WriteReply(const Connection& c, std::uint32_t magic, LRESULT result) {
  const Reply reply{magic, 0, static_cast<std::int64_t>(result)};
  return WriteAll(c.Fd, &reply, sizeof reply);
}

LRESULT DispatchGuarded(TForm* form, TMessage& message) {
  // The handler runs inside the event loop: an exception is shown the way the
  // loop shows those of other handlers, and goes no further.
  try {
    form->Dispatch(message);
    return message.Result;
  } catch (const std::exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception(""));
  }
  return 0;
}

std::string CaptionOf(TForm* form) {
  std::lock_guard<std::mutex> guard(Lock);
  auto it = Endpoints.find(form);
  return it == Endpoints.end() ? std::string() : it->second->Caption;
}

void OnReadable(Connection* raw) {
  // Keeps the connection alive while a handler runs nested event loops.
  std::shared_ptr<Connection> c = FindConnection(raw);
  if (c == nullptr || !c->Idle()) return;
  char* bytes = reinterpret_cast<char*>(&c->Buffer);
  ssize_t n = recv(c->Fd, bytes + c->Have, sizeof(Request) - c->Have, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    DropConnection(c);
    return;
  }
  c->Have += static_cast<std::size_t>(n);
  if (c->Have < sizeof(Request)) return;
  c->Notifier->setEnabled(false);
  if (c->IdleCheck != nullptr) c->IdleCheck->stop();
  const Request request = c->Buffer;
  if (request.Magic != winmsg::WireMagic) {
    DropConnection(c);
    return;
  }
  if (request.Kind == winmsg::KindQueryCaption) {
    std::string caption = CaptionOf(c->FormKey);
    Reply reply{winmsg::WireMagic, static_cast<std::uint32_t>(caption.size()), 0};
    std::string out(reinterpret_cast<const char*>(&reply), sizeof reply);
    out += caption;
    WriteAll(c->Fd, out.data(), out.size());
  } else if (request.Kind == winmsg::KindSend && CrossesProcesses(request.Msg) &&
             !c->Form.isNull()) {
    if (!SenderWaits(c->Fd)) {
      // Nobody is left to answer, and the name on the clipboard need not be
      // its own any more: handled, it could burn another copy's file twice.
      qCWarning(LogHandOff,
                "dropped a hand-off from process %ld: it ended before this window took it",
                static_cast<long>(c->Peer));
      DropConnection(c);
      return;
    }
    c->Busy = true;
    TMessage message{request.Msg, static_cast<WPARAM>(request.WParam),
                     static_cast<LPARAM>(request.LParam), 0};
    DispatchStack.push_back({&message, c, request.Sender});
    const LRESULT result = DispatchGuarded(c->Form.data(), message);
    DispatchStack.pop_back();
    c->Busy = false;
    // Already completed by the handler itself, or kept back by it: the reply
    // is the TSentReply's to give, unless the window went meanwhile.
    if (c->Fd < 0 || (c->Deferred && !c->Form.isNull())) return;
    if (c->Deferred) {
      DropConnection(c);
      return;
    }
    WriteReply(*c, winmsg::WireMagic, result);
  }
  // Anything else, or a send to a window gone meanwhile, is closed unanswered:
  // the sender then gets 0.
  DropConnection(c);
}

void CheckIdle(Connection* raw) {
  std::shared_ptr<Connection> c = FindConnection(raw);
  if (c == nullptr || !c->Idle()) return;
  if (Clock().MonotonicMicros() - c->Since >= IdleTimeoutUs) DropConnection(c);
}

// With the table full, the connection idle the longest goes; false when every
// connection is in a handler or waits for its kept-back reply.
bool MakeRoom() {
  auto it = std::find_if(Connections.begin(), Connections.end(),
                         [](const std::shared_ptr<Connection>& c) { return c->Idle(); });
  if (it == Connections.end()) return false;
  const std::shared_ptr<Connection> oldest = *it;  // a copy: the table shrinks
  DropConnection(oldest);
  return true;
}

void AddConnection(TForm* form, int fd, pid_t peer) {
  auto c = std::make_shared<Connection>();
  c->Fd = fd;
  c->Peer = peer;
  c->Id = ++LastConnectionId;
  c->FormKey = form;
  c->Form = form;
  c->Since = Clock().MonotonicMicros();
  c->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  Connection* raw = c.get();
  QObject::connect(c->Notifier, &QSocketNotifier::activated, [raw] { OnReadable(raw); });
  c->IdleCheck = new QTimer(c->Notifier);
  QObject::connect(c->IdleCheck, &QTimer::timeout, [raw] { CheckIdle(raw); });
  c->IdleCheck->start(IdleCheckMs);
  Connections.push_back(c);
}

void OnConnect(TForm* form) {
  int listenFd;
  QSocketNotifier* listening;
  {
    std::lock_guard<std::mutex> guard(Lock);
    auto it = Endpoints.find(form);
    if (it == Endpoints.end()) return;
    listenFd = it->second->Fd;
    listening = it->second->Notifier;
  }
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      ReportOnce(std::string("cannot accept a connection on a window endpoint: ") +
                 std::strerror(error));
      qCDebug(LogHandOff, "accept failed: %s; listening again in %d ms", std::strerror(error),
              AcceptBackoffMs);
      listening->setEnabled(false);
      // Goes with the notifier should the window close meanwhile.
      QTimer::singleShot(AcceptBackoffMs, listening, [listening] { listening->setEnabled(true); });
      return;
    }
    pid_t peer = 0;
    if (!PeerIsOurUser(fd, &peer) ||
        (Connections.size() >= winmsg::MaxConnections && !MakeRoom())) {
      close(fd);
      continue;
    }
    AddConnection(form, fd, peer);
  }
}

void CloseEndpoint(std::unique_ptr<Endpoint> ep) {
  unlink(ep->Path.c_str());
  delete ep->Notifier;
  close(ep->Fd);
  // Senders still waiting for this window to take their request, or for a
  // reply it kept back, get 0 at once; one whose handler is running gets its
  // answer when it returns.
  std::vector<std::shared_ptr<Connection>> waiting;
  for (const auto& c : Connections)
    if (c->FormKey == ep->Form && !c->Busy) waiting.push_back(c);
  for (const auto& c : waiting) DropConnection(c);
}

// Listens on a fresh endpoint for the form. The socket is bound under a
// hidden name and renamed into place only once it listens: a finder that
// met it between bind and listen would take it for stale and remove it.
std::unique_ptr<Endpoint> OpenEndpoint(TForm* form, const std::string& caption) {
  const std::string folder = SessionFolder();
  if (folder.empty()) return nullptr;
  const std::string name = NewEndpointName();
  auto ep = std::make_unique<Endpoint>();
  ep->Form = form;
  ep->Caption = caption;
  ep->Path = folder + "/" + name;
  const std::string hidden = folder + "/." + name;
  sockaddr_un addr;
  if (!FillAddress(ep->Path, addr) || !FillAddress(hidden, addr)) {
    ReportOnce("window endpoint path too long in " + folder);
    return nullptr;
  }
  ep->Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool ok = ep->Fd >= 0 && bind(ep->Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ok = ok && chmod(hidden.c_str(), 0600) == 0 && listen(ep->Fd, 16) == 0 &&
       rename(hidden.c_str(), ep->Path.c_str()) == 0;
  if (!ok) {
    ReportOnce("cannot open a window endpoint in " + folder + ": " + std::strerror(errno));
    if (ep->Fd >= 0) close(ep->Fd);
    unlink(hidden.c_str());
    return nullptr;
  }
  ep->Notifier = new QSocketNotifier(ep->Fd, QSocketNotifier::Read);
  QObject::connect(ep->Notifier, &QSocketNotifier::activated, [form] { OnConnect(form); });
  return ep;
}

std::unique_ptr<Endpoint> TakeEndpoint(TForm* form) {
  std::lock_guard<std::mutex> guard(Lock);
  auto it = Endpoints.find(form);
  if (it == Endpoints.end()) return nullptr;
  std::unique_ptr<Endpoint> ep = std::move(it->second);
  Endpoints.erase(it);
  return ep;
}

// ---- finding ------------------------------------------------------------------

HWND HandleFor(const std::string& path) {
  std::lock_guard<std::mutex> guard(Lock);
  auto it = std::find(Handles.begin(), Handles.end(), path);
  std::size_t index = static_cast<std::size_t>(it - Handles.begin());
  if (it == Handles.end()) Handles.push_back(path);
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(index + 1));
}

// The caption of a window of this process, or false when the path is not one.
bool LocalCaption(const std::string& path, std::string& caption) {
  std::lock_guard<std::mutex> guard(Lock);
  for (const auto& [form, ep] : Endpoints) {
    if (ep->Path == path) {
      caption = ep->Caption;
      return true;
    }
  }
  return false;
}

TForm* LocalForm(const std::string& path) {
  std::lock_guard<std::mutex> guard(Lock);
  for (const auto& [form, ep] : Endpoints)
    if (ep->Path == path) return form;
  return nullptr;
}

// A socket of ours nobody listens on any more: its process died.
void RemoveStale(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
    unlink(path.c_str());
}

bool QueryCaption(const std::string& path, std::string& caption) {
  // A full backlog counts against the bound like a slow answer: both are a
  // window whose process has not come round to it yet.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(QueryTimeoutMs);
  int error = 0;
  int fd = Connect(path, &deadline, error);
  if (fd < 0) {
    if (error == ECONNREFUSED) RemoveStale(path);
    return false;
  }
  Request request{winmsg::WireMagic, winmsg::KindQueryCaption, 0, 0, 0, 0, ThisProcessMark()};
  Reply reply{};
  bool ok = PeerIsOurUser(fd) && WriteAll(fd, &request, sizeof request) &&
            ReadAll(fd, &reply, sizeof reply, &deadline) && reply.Magic == winmsg::WireMagic &&
            reply.Length <= winmsg::MaxCaption;
  if (ok) {
    caption.assign(reply.Length, '\0');
    ok = ReadAll(fd, caption.data(), caption.size(), &deadline);
  }
  close(fd);
  return ok;
}

}  // namespace

std::uint64_t ThisProcessMark() {
  static const std::uint64_t mark = [] {
    std::uint64_t m = 0;
    if (getrandom(&m, sizeof m, 0) != static_cast<ssize_t>(sizeof m)) {
      // No randomness to be had: the process and the moment still tell the
      // copies of one session apart.
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      m = (static_cast<std::uint64_t>(getpid()) << 32) ^
          static_cast<std::uint64_t>(ts.tv_sec * 1000000000ll + ts.tv_nsec);
    }
    return m != 0 ? m : 1;  // 0 marks no text: the slot's when it has no mark
  }();
  return mark;
}

bool SenderInHand(std::uint64_t& mark) {
  if (DispatchStack.empty()) return false;
  mark = DispatchStack.back().Sender;
  return true;
}

void WindowCaptionChanged(TForm* form, const std::string& caption) {
  if (caption.empty() || caption.size() > winmsg::MaxCaption) {
    if (auto ep = TakeEndpoint(form)) CloseEndpoint(std::move(ep));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    auto it = Endpoints.find(form);
    if (it != Endpoints.end()) {
      it->second->Caption = caption;
      return;
    }
  }
  std::unique_ptr<Endpoint> ep = OpenEndpoint(form, caption);
  if (ep == nullptr) return;
  std::lock_guard<std::mutex> guard(Lock);
  Endpoints[form] = std::move(ep);
}

void WindowDestroyed(TForm* form) {
  if (auto ep = TakeEndpoint(form)) CloseEndpoint(std::move(ep));
}

HWND FindWindowA(const char* className, const char* windowName) {
  if (className != nullptr) return nullptr;
  const std::string folder = SessionFolder();
  if (folder.empty()) return nullptr;
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (IsEndpointName(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::string caption;
    // Our own windows answer from the table: their socket is served by the
    // thread that may be the one asking.
    if (!LocalCaption(path, caption) && !QueryCaption(path, caption)) continue;
    if (windowName == nullptr || caption == windowName) return HandleFor(path);
  }
  return nullptr;
}

LRESULT SendMessageA(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam,
                     const std::function<void()>& taken, bool* answered) {
  if (answered != nullptr) *answered = false;
  std::string path;
  {
    std::lock_guard<std::mutex> guard(Lock);
    const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(window);
    if (index == 0 || index > Handles.size()) return 0;
    path = Handles[index - 1];
  }
  if (TForm* form = LocalForm(path)) {
    TMessage message{msg, wParam, lParam, 0};
    DispatchStack.push_back({&message, nullptr, ThisProcessMark()});
    const LRESULT result = DispatchGuarded(form, message);
    DispatchStack.pop_back();
    if (taken) taken();
    if (answered != nullptr) *answered = true;
    return result;
  }
  int error = 0;
  int fd = Connect(path, nullptr, error);
  if (fd < 0) return 0;
  Request request{winmsg::WireMagic,
                  winmsg::KindSend,
                  msg,
                  0,
                  static_cast<std::uint64_t>(wParam),
                  static_cast<std::int64_t>(lParam),
                  ThisProcessMark()};
  Reply reply{};
  bool ok = PeerIsOurUser(fd) && WriteAll(fd, &request, sizeof request) &&
            ReadAll(fd, &reply, sizeof reply, nullptr);
  if (ok && reply.Magic == winmsg::TakenMagic) {
    if (taken) taken();
    ok = ReadAll(fd, &reply, sizeof reply, nullptr);
  } else if (ok && reply.Magic == winmsg::WireMagic && taken) {
    taken();
  }
  close(fd);
  if (!ok || reply.Magic != winmsg::WireMagic) return 0;
  if (answered != nullptr) *answered = true;
  return static_cast<LRESULT>(reply.Result);
}

TSentReply::~TSentReply() { Complete(0); }

TSentReply::TSentReply(TSentReply&& other) noexcept : Id(other.Id) { other.Id = 0; }

TSentReply& TSentReply::operator=(TSentReply&& other) noexcept {
  if (this != &other) {
    Complete(0);
    Id = other.Id;
    other.Id = 0;
  }
  return *this;
}

void TSentReply::Complete(LRESULT result) {
  if (Id == 0) return;
  const std::uint64_t id = Id;
  Id = 0;
  auto it = std::find_if(Connections.begin(), Connections.end(),
                         [id](const std::shared_ptr<Connection>& c) { return c->Id == id; });
  // Gone: its window closed, which answered 0.
  if (it == Connections.end()) return;
  std::shared_ptr<Connection> c = *it;
  WriteReply(*c, winmsg::WireMagic, result);
  DropConnection(c);
}

TSentReply DeferReply(TMessage& message) {
  for (auto it = DispatchStack.rbegin(); it != DispatchStack.rend(); ++it) {
    if (it->Message != &message) continue;
    if (it->Conn == nullptr) return {};
    Connection& c = *it->Conn;
    if (c.Deferred || c.Fd < 0) return {};
    c.Deferred = true;
    // The sender learns at once that its message was taken; a sender gone
    // meanwhile shows when the reply is completed.
    WriteReply(c, winmsg::TakenMagic, 0);
    return TSentReply(c.Id);
  }
  return {};
}
