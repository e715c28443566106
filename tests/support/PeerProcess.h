#pragma once
// Drives a helper process through its standard input and output, one line at
// a time: the other copy of the program in cross-process tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

class TPeerProcess {
 public:
  explicit TPeerProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~TPeerProcess() {
    if (In >= 0) close(In);
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Wait();
    }
    close(Out);
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // The next line the helper writes, without its line end; "" at its end or
  // when it stays silent for 30 s (a hung helper fails the test, not the run).
  std::string ReadLine() {
    for (;;) {
      std::size_t nl = Pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = Pending.substr(0, nl);
        Pending.erase(0, nl + 1);
        return line;
      }
      pollfd pfd{Out, POLLIN, 0};
      if (poll(&pfd, 1, 30000) <= 0) return {};
      char buf[4096];
      ssize_t n = read(Out, buf, sizeof buf);
      if (n <= 0) return {};
      Pending.append(buf, static_cast<std::size_t>(n));
    }
  }
  void WriteLine(const std::string& line) {
    std::string s = line + "\n";
    if (write(In, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
      throw std::runtime_error("peer input closed");
  }
  // Closes the helper's input: it ends once it is back in its main loop.
  void CloseInput() {
    close(In);
    In = -1;
  }
  void Signal(int sig) { kill(Pid, sig); }
  // The exit status (or 128 + signal); waits for the end.
  int Wait() {
    int status = 0;
    if (Pid <= 0) return LastStatus;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
    LastStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return LastStatus;
  }
  pid_t Pid = -1;

 private:
  int In = -1;
  int Out = -1;
  int LastStatus = -1;
  std::string Pending;
};
