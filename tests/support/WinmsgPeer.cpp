// The other copy of the program in cross-process tests, driven through its
// standard input and output.
//
//   winmsg_peer window <caption> [defer]   a captioned window; prints "ready".
//       Each message it receives prints "begin <msg> <wParam> <clipboard text
//       or ->"; with wParam 1 the handler then waits, processing events as a
//       burn does, until "go" arrives on its input; then prints "end <msg>"
//       and returns 4242. With "defer" every handler waits for "go", then
//       keeps its reply back, prints "deferred <msg>" and returns; "complete"
//       on the input completes the oldest kept-back reply with 4242
//       ("complete <n>" with n), "drop" lets it go unanswered, "close"
//       destroys the window. Ends when its input closes.
//   Also on the input: "limit" lowers the process's descriptor limit below
//       every free descriptor (prints "limited"), so the next connection the
//       window accepts fails, and "unlimit" raises it again; "failed-accepts"
//       prints the number of failed accepts the window has reported so far.
//   winmsg_peer hold-clipboard     opens the clipboard, prints "ready", and
//       keeps it open until its input closes.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "Clipbrd.h"
#include "Forms.h"
#include "Winmsg.h"

namespace {

bool Go = false;
bool InputClosed = false;
bool DeferAll = false;
int Depth = 0;
int FailedAccepts = 0;
std::string Pending;
std::deque<TSentReply> Kept;
std::unique_ptr<TForm> Window;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The lowest descriptor not open now: a limit there leaves none to open.
int LowestFreeFd() {
  int fd = 0;
  while (fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

void Command(const std::string& line) {
  if (line == "go") {
    Go = true;
  } else if ((line == "complete" || line.rfind("complete ", 0) == 0) && !Kept.empty()) {
    Kept.front().Complete(line == "complete" ? 4242 : std::stoll(line.substr(9)));
    Kept.pop_front();
    Say("completed");
  } else if (line == "drop" && !Kept.empty()) {
    Kept.pop_front();
    Say("dropped");
  } else if (line == "close") {
    Window.reset();
    Say("closed");
  } else if (line == "limit") {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(LowestFreeFd());
    setrlimit(RLIMIT_NOFILE, &limit);
    Say("limited");
  } else if (line == "unlimit") {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    Say("unlimited");
  } else if (line == "failed-accepts") {
    Say(std::to_string(FailedAccepts));
  }
}

void ReadInput() {
  char buf[256];
  ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) {
    InputClosed = true;
    if (Depth == 0) QCoreApplication::quit();
    return;
  }
  Pending.append(buf, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = Pending.find('\n')) != std::string::npos;) {
    const std::string line = Pending.substr(0, nl);
    Pending.erase(0, nl + 1);
    Command(line);
  }
}

// Standard output is the test's: every other line goes to standard error.
void CountFailedAccepts(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && std::strcmp(context.category, "zorfel.handoff") == 0 &&
      text.startsWith(QStringLiteral("accept failed")))
    ++FailedAccepts;
  else if (type != QtDebugMsg)
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

class TPeerForm : public TForm {
 public:
  void Dispatch(TMessage& m) override {
    ++Depth;
    std::string clip;
    try {
      clip = Clipboard()->HasFormat(CF_TEXT) ? Clipboard()->AsText() : "-";
    } catch (const std::exception& e) {
      clip = std::string("! ") + e.what();
    }
    Say("begin " + std::to_string(m.Msg) + " " + std::to_string(m.WParam) + " " + clip);
    if (m.WParam == 1 || DeferAll) {
      Go = false;
      while (!Go && !InputClosed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (DeferAll) {
      Kept.push_back(DeferReply(m));
      Say("deferred " + std::to_string(m.Msg));
    } else {
      Say("end " + std::to_string(m.Msg));
      m.Result = 4242;
    }
    --Depth;
    if (InputClosed && Depth == 0) QCoreApplication::quit();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "hold-clipboard") {
    Clipboard()->Open();
    Say("ready");
    char c;
    while (read(0, &c, 1) > 0) {
    }
    Clipboard()->Close();
    return 0;
  }
  if (mode != "window" || argc < 3) return 2;
  DeferAll = argc > 3 && std::strcmp(argv[3], "defer") == 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QLoggingCategory::setFilterRules(QStringLiteral("zorfel.handoff.debug=true"));
  qInstallMessageHandler(CountFailedAccepts);
  QApplication app(argc, argv);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [] { ReadInput(); });
  Window = std::make_unique<TPeerForm>();
  Window->setWindowTitle(QString::fromUtf8(argv[2]));
  Say("ready");
  const int status = app.exec();
  Kept.clear();
  Window.reset();
  return status;
}
