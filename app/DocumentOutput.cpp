/*
 * Holds the real standard output on a spare descriptor and points descriptor 1 at standard error,
 * so only Write reaches it. The destructor closes the kept descriptor.
 */
#include "DocumentOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

DocumentOutput::~DocumentOutput() {
  if (fd_ >= 0) close(fd_);
}

void DocumentOutput::Reserve() {
  if (fd_ >= 0) return;
  // Text still buffered is flushed first, so it goes out before the swap.
  fflush(stdout);
  // The copy gets a number of at least 3 and is closed across exec, so child programs don't
  // inherit it.
  const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(kept);
    return;
  }
  fd_ = kept;
}

void DocumentOutput::Write(const std::string& document) {
  fflush(stdout);
  const int fd = fd_ >= 0 ? fd_ : STDOUT_FILENO;
  size_t done = 0;
  while (done < document.size()) {
    const ssize_t written = write(fd, document.data() + done, document.size() - done);
    // A write cut short by a signal is retried.
    if (written < 0 && errno == EINTR) continue;
    // A reader that went away takes nothing more; the exit status still tells the outcome.
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}
