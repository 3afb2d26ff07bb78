// umockdev delivers a uevent by listing the emulated netlink sockets of every process on the
// testbed (unix datagram sockets named "event<fd>" in the testbed directory), then connecting
// and sending to each; it aborts the whole test when a connect fails with anything but
// ECONNREFUSED or a send fails at all. The programs under test open and close a libusb context
// (and with it such a socket) for every discovery and link, and re-create a closed one's name
// under the same fd number, so a socket may vanish between umockdev's listing and its send.
// A receiver that is gone needs no event, so these wrappers report that case the way umockdev
// already forgives (and one that is behind loses the event, as with the kernel), and leave
// every other call alone. They live in each emulation test program itself: a symbol of the
// program comes before the preload's and libc's.

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The emulated netlink socket names: "event" and digits, last in the path.
bool namesEventSocket(const struct sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_UNIX || length <= sizeof(sa_family_t))
    return false;
  const auto* unixAddress = reinterpret_cast<const struct sockaddr_un*>(address);
  const size_t pathLength = strnlen(unixAddress->sun_path, length - sizeof(sa_family_t));
  const std::string_view path(unixAddress->sun_path, pathLength);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() <= 5 || name.substr(0, 5) != "event") return false;
  return name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// umockdev connects and sends on the same thread, one socket after the other.
thread_local int connectedEventSocket = -1;

}  // namespace

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static const auto real = next<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
  const int result = real(fd, address, length);
  if (!namesEventSocket(address, length)) return result;
  connectedEventSocket = result == 0 ? fd : -1;
  // Its owner closed it and is binding the name again: as good as a closed socket.
  if (result != 0 && errno == ENOENT) errno = ECONNREFUSED;
  return result;
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
  const int saved = errno;
  const ssize_t sent = real(fd, message, flags);
  const bool toEventSocket = fd == connectedEventSocket;
  connectedEventSocket = -1;
  // The receiver closed between umockdev's connect and send: the event had nobody to reach.
  // Or its queue is full: the kernel drops a uevent for a listener that is behind (who then
  // learns of it on its next read) rather than fail the sender.
  if (sent < 0 && (errno == ECONNREFUSED || errno == EAGAIN) && toEventSocket &&
      message != nullptr) {
    errno = saved;
    ssize_t length = 0;
    for (size_t i = 0; i < message->msg_iovlen; i++) length += message->msg_iov[i].iov_len;
    return length;
  }
  return sent;
}
