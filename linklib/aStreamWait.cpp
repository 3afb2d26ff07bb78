#include "aStreamWait.h"

#include <errno.h>
#include <poll.h>

aErr aStream_PollReadable(int fd, int stopFd, int32_t msTimeout) {
  struct pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
  int ready;
  do { ready = poll(fds, 2, msTimeout < 0 ? -1 : msTimeout); } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    // The descriptor itself is in trouble: let the get say how.
    return aErrNone;
  }
  if (ready == 0) { return aErrTimeout; }
  if (fds[0].revents != 0) { return aErrCancel; }
  return aErrNone;
}
