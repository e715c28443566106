// Preloaded into one copy of the program by the program tests: just before
// the copy writes its hand-off request to the running window, it stops that
// window (ZORFEL_TEST_STOP_PID, SIGSTOP), so the window has answered the
// copy's search but will not read the request until it is continued. Once
// the request is written, the file ZORFEL_TEST_SENT_MARK is made.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Winmsgwire.h"

namespace {

bool IsHandOffRequest(const void* data, std::size_t size) {
  if (size != sizeof(winmsg::Request)) return false;
  winmsg::Request request;
  std::memcpy(&request, data, sizeof request);
  return request.Magic == winmsg::WireMagic && request.Kind == winmsg::KindSend;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void* data,
                                                               size_t size, int flags) {
  using TSend = ssize_t (*)(int, const void*, size_t, int);
  static const auto real = reinterpret_cast<TSend>(dlsym(RTLD_NEXT, "send"));
  const bool handOff = IsHandOffRequest(data, size);
  if (handOff) {
    if (const char* pid = std::getenv("ZORFEL_TEST_STOP_PID")) kill(std::atoi(pid), SIGSTOP);
  }
  const ssize_t sent = real(fd, data, size, flags);
  if (handOff) {
    if (const char* mark = std::getenv("ZORFEL_TEST_SENT_MARK"))
      close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  return sent;
}
