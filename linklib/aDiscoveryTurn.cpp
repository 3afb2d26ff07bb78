#include "aDiscoveryTurn.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "aTime.h"

// An abstract socket name: it belongs to the network namespace, as the discovery port does,
// needs no file anyone could leave behind or take away, and is let go by the kernel when its
// holder ends however it ends.
static const char sTURN_NAME[] = "linklib/tcpip-discovery";

static socklen_t sTurnAddress(struct sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // sun_path[0] stays 0: abstract.
  memcpy(address->sun_path + 1, sTURN_NAME, sizeof(sTURN_NAME) - 1);
  return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sizeof(sTURN_NAME));
}

// The holder listens under the name and never accepts: those who wait are connected to it,
// and its end resets their connections, which wakes them.
static int sTryTake(void) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address;
  const socklen_t length = sTurnAddress(&address);
  if (bind(fd, (const struct sockaddr*)&address, length) == 0 && listen(fd, SOMAXCONN) == 0)
    return fd;
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

// Until the holder lets go, or for ms at most. False when the holder could not be reached:
// it has bound the name but listens not yet (or never will).
static bool sAwaitRelease(uint64_t ms) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A connect finds room in the holder's queue at once unless a crowd waits; it never outlasts
  // the wait.
  struct timeval bound = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000 * 1000)};
  struct sockaddr_un address;
  const socklen_t length = sTurnAddress(&address);
  const bool reached = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound)) == 0 &&
                       connect(fd, (const struct sockaddr*)&address, length) == 0;
  if (reached) {
    struct pollfd reset = {fd, POLLIN, 0};
    while (poll(&reset, 1, (int)ms) < 0 && errno == EINTR) {}
  }
  close(fd);
  return reached;
}

// A holder is between its bind and its listen for microseconds; one that stays there is no
// program of ours, and is not waited for by spinning.
#define sUNREACHED_HOLDER_TRIES 3

int aDiscoveryTurn_Take(uint64_t longestMs) {
  const uint64_t end = aTime_GetMSTicks() + longestMs;
  for (int unreached = 0; unreached < sUNREACHED_HOLDER_TRIES;) {
    const int turn = sTryTake();
    if (turn >= 0 || errno != EADDRINUSE) return turn;
    const uint64_t now = aTime_GetMSTicks();
    if (now >= end) return -1;
    unreached = sAwaitRelease(end - now) ? 0 : unreached + 1;
  }
  return -1;
}

void aDiscoveryTurn_Give(int* turn) {
  if (turn == NULL || *turn < 0) return;
  close(*turn);
  *turn = -1;
}
