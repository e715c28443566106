#include "Termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace {

// The signal handler may do next to nothing: it writes the signal's number
// into a pipe, whose other end the event loop watches.
int Pipe[2] = {-1, -1};
std::function<void(int)> Handler;

extern "C" void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal that will be seen.
  [[maybe_unused]] const ssize_t n = ::write(Pipe[1], &byte, 1);
  errno = saved;
}

void Deliver() {
  unsigned char byte = 0;
  while (::read(Pipe[0], &byte, 1) == 1)
    if (Handler) Handler(byte);
}

}  // namespace

void OnTerminationSignal(std::function<void(int signal)> handler) {
  Handler = std::move(handler);
  if (Pipe[0] >= 0) return;
  if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    qWarning("signals end the program at once: no pipe (%s)", std::strerror(errno));
    return;
  }
  auto* notifier =
      new QSocketNotifier(Pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { Deliver(); });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the program (nohup) stays ignored.
    struct sigaction before = {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}
