/*
 * Blocks SIGTERM and SIGINT in the thread that constructs it and takes them either with sigwait or
 * through a signalfd made on demand with the same mask.
 */
#include "StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <stdexcept>

namespace toolcommon {

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGINT);
  // Only the calling thread's mask changes; threads started later inherit it.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

StopSignals::~StopSignals() {
  if (descriptor_ >= 0) close(descriptor_);
}

void StopSignals::wait() const {
  int signal = 0;
  // The result of sigwait is not checked; any return ends the wait.
  sigwait(&signals_, &signal);
}

void StopSignals::wait(int other, const std::function<void()>& onOther) const {
  sigset_t signals = signals_;
  sigaddset(&signals, other);
  int signal = 0;
  while (sigwait(&signals, &signal) == 0 && signal == other) onOther();
}

int StopSignals::descriptor() {
  if (descriptor_ < 0) {
    // Made once, on first use, and reused by later calls.
    descriptor_ = signalfd(-1, &signals_, SFD_CLOEXEC);
    if (descriptor_ < 0) throw std::runtime_error("signalfd failed");
  }
  return descriptor_;
}

}  // namespace toolcommon
