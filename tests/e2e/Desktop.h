#pragma once
// The program as a user meets it: a copy of the build's program folder (the
// settings file lives beside the program), started as a process of its own
// on an X server of its own (Xvfb), driven with real input (xdotool) and
// looked at as the window manager sees it (xprop).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PluginLibrary.h"
#include "ScratchFolder.h"
#include "Texts.h"

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls until `done` holds or the time is up; true when it held. Every wait
// here is for something that must come, so its time only ends a hung run:
// on a loaded machine (ctest -j 32 beside a second suite) a test whose burn
// is over within 8 s alone still saw it running after 30 s. Each wait is
// therefore given four times what it names.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
  constexpr double Slack = 4;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds * Slack);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A child process with an environment of its own, started in `folder` when
// one is given.
class TProcess {
 public:
  TProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& log = "/dev/null", const std::string& folder = "") {
    Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) _exit(126);
      // The program starts as from a desktop, whatever the test runner
      // ignores or blocks (a runner under nohup ignores SIGHUP).
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const auto& [name, value] : env) {
        if (value.empty())
          ::unsetenv(name.c_str());
        else
          ::setenv(name.c_str(), value.c_str(), 1);
      }
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(127);
    }
  }
  ~TProcess() {
    if (Running()) {
      ::kill(Pid, SIGKILL);
      Wait(10);
    }
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  bool Running() {
    if (Exited) return false;
    int status = 0;
    if (::waitpid(Pid, &status, WNOHANG) == Pid) {
      Exited = true;
      Status = status;
    }
    return !Exited;
  }
  // True when the process ended within the time.
  bool Wait(double seconds) {
    return WaitFor([this] { return !Running(); }, seconds);
  }
  int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
  bool Killed() const { return WIFSIGNALED(Status); }
  void Kill(int signal = SIGKILL) { ::kill(Pid, signal); }

  pid_t Pid = -1;

 private:
  bool Exited = false;
  int Status = 0;
};

// An X server of the test's own.
class TXServer {
 public:
  TXServer() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string fd = std::to_string(fds[1]);
    Server = std::make_unique<TProcess>(
        // -noreset: by default the server resets whenever its last client
        // leaves, and refuses whoever connects meanwhile, such as the
        // program starting just as an X tool of the test disconnects.
        std::vector<std::string>{XvfbPath(), "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{});
    ::close(fds[1]);
    char number[16] = {};
    std::string text;
    // The server writes its display number when it is ready.
    for (;;) {
      const ssize_t n = ::read(fds[0], number, sizeof number);
      if (n <= 0) break;
      text.append(number, static_cast<std::size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (text.empty()) throw std::runtime_error("Xvfb did not start");
    Display = ":" + text.substr(0, text.find('\n'));
  }

  static std::string XvfbPath() {
    for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
      if (::access(p, X_OK) == 0) return p;
    return "Xvfb";
  }

  // Runs an X tool against this server; its standard output.
  std::string Tool(const std::string& command) const {
    const std::string full = "DISPLAY=" + Display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(full.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  // The visible top-level windows of a process with this exact name.
  std::vector<std::string> Windows(pid_t pid, const std::string& name = "Zyr Zorfel Tools") const {
    std::vector<std::string> ids;
    const std::string out = Tool("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '^" + name + "$'");
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      if (!line.empty()) ids.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return ids;
  }

  // The window's title as the window manager reads it.
  std::string Title(const std::string& window) const {
    const std::string out = Tool("xprop -id " + window + " _NET_WM_NAME");
    const std::size_t open = out.find('"');
    const std::size_t close = out.rfind('"');
    if (open == std::string::npos || close <= open) return "";
    return out.substr(open + 1, close - open - 1);
  }

  // The window's top-left corner on the screen.
  std::pair<int, int> Position(const std::string& window) const {
    const std::string out = Tool("xdotool getwindowgeometry " + window);
    int x = 0, y = 0;
    const std::size_t at = out.find("Position: ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y);
    return {x, y};
  }

  void Key(const std::string& window, const std::string& key) const {
    Tool("xdotool windowfocus --sync " + window);
    Tool("xdotool key " + key);
  }

  // xdotool's --sync waits for the pointer to move, which it never does when
  // it already rests on the spot (a second window opens where the first
  // was); a step beside it first makes every move a real one.
  void Click(int x, int y) const {
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    Tool("xdotool mousemove " + std::to_string(x - 1) + " " + std::to_string(y) +
         " mousemove --sync " + at + " click 1");
  }

  std::string Display;

 private:
  std::unique_ptr<TProcess> Server;
};

// A window manager on the test's X server, for what only one does: Alt+F4
// closes the focused window (openbox's own binding). Its settings are its
// defaults, not those of the user running the tests.
class TWindowManager {
 public:
  TWindowManager(const TXServer& x, const std::string& configFolder) : X(x) {
    Manager =
        std::make_unique<TProcess>(std::vector<std::string>{ToolPath("openbox"), "--sm-disable"},
                                   std::map<std::string, std::string>{
                                       {"DISPLAY", x.Display}, {"XDG_CONFIG_HOME", configFolder}});
    Ready = WaitFor([&] {
      return x.Tool("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    });
  }

  // Gives the window the focus and readies the keyboard: the first key the
  // test types makes the server switch to the test's keyboard map, and the
  // manager lets its key bindings go and takes them anew then; a binding's
  // key that came meanwhile would reach the window instead.
  void Focus(const std::string& window) {
    X.Tool("xdotool windowactivate --sync " + window);
    X.Tool("xdotool key shift");
    Settle();
  }
  // Types a key (Focus first), and comes back once the manager has acted on
  // it: a close it makes of it has been sent to the window by then.
  void Key(const std::string& key) {
    X.Tool("xdotool key " + key);
    Settle();
  }
  // A round trip through the manager: it handles what reaches it in order,
  // so once it has changed the number of desktops as asked, it has handled
  // everything before.
  void Settle() {
    const std::string count = std::to_string(Desktops = Desktops == 3 ? 4 : 3);
    X.Tool("xdotool set_num_desktops " + count);
    Settled =
        WaitFor([&] { return X.Tool("xdotool get_num_desktops") == count + "\n"; }) && Settled;
  }

  static std::string ToolPath(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/"})
      if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
    return name;
  }

  bool Ready = false;
  // False once a round trip did not come back.
  bool Settled = true;

 private:
  const TXServer& X;
  int Desktops = 4;
  std::unique_ptr<TProcess> Manager;
};

// A copy of the build's program folder, with the session, data and flash
// files of the test beside it.
class TProgramCopy {
 public:
  TProgramCopy() {
    Root = Scratch.Path;
    const fs::path program = PluginLibrary::BuiltFile("Zorfel");
    fs::copy(program.parent_path(), Root / "bin", fs::copy_options::recursive);
    // A settings file that a run of the build's own program left behind
    // belongs to that run.
    fs::remove(Root / "bin" / "Zorfel.ini");
    fs::create_directories(Root / "runtime");
    ::chmod((Root / "runtime").c_str(), 0700);
  }
  TProgramCopy(const TProgramCopy&) = delete;
  TProgramCopy& operator=(const TProgramCopy&) = delete;

  std::string Program() const { return (Root / "bin" / "Zorfel").string(); }
  std::string Settings() const { return FileText((Root / "bin" / "Zorfel.ini").string()); }
  void WriteSettings(const std::string& text) const { Scratch.Put("bin/Zorfel.ini", text); }
  std::string Put(const std::string& relative, const std::string& content) const {
    return Scratch.Put(relative, content);
  }

  // The environment a copy runs in: the X server, the simulated chip and
  // its flash file, and a session and desktop folders of the test's own.
  std::map<std::string, std::string> Environment(const TXServer& x, const std::string& flash,
                                                 const std::string& chip = "mtv512") const {
    return {{"DISPLAY", x.Display},
            {"QT_QPA_PLATFORM", "xcb"},
            {"ZORFEL_SIM", chip},
            {"ZORFEL_SIM_FLASH", flash},
            {"XDG_RUNTIME_DIR", (Root / "runtime").string()},
            {"XDG_DATA_HOME", (Root / "data").string()},
            {"XDG_CONFIG_HOME", (Root / "config").string()},
            {"XDG_CACHE_HOME", (Root / "cache").string()},
            {"HOME", Root.string()}};
  }

  TScratchFolder Scratch{"zorfel-e2e"};
  fs::path Root;
};

}  // namespace e2e
