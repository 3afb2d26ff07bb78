#pragma once
#include <signal.h>

#include <functional>

namespace toolcommon {

// SIGTERM and SIGINT, blocked from construction on. Made before the program starts any thread,
// so that every thread inherits the mask and the signals reach only wait() or descriptor().
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns once one of them arrives.
  void wait() const;
  // The same, running onOther each time the signal other arrives first. The caller blocks
  // other before it starts any thread, so that only this wait takes it.
  void wait(int other, const std::function<void()>& onOther) const;
  // A signalfd that becomes readable when one arrives, for a program that polls. Throws
  // std::runtime_error when it can't be made.
  int descriptor();

 private:
  sigset_t signals_;
  int descriptor_ = -1;
};

}  // namespace toolcommon
