#pragma once

#include "FirstError.h"
#include "ForwardingDisplay.h"

// Stands between the run and the terminal: passes everything on unchanged, and picks from the
// errors the run showed the one the machine-readable report of a failed run repeats.
class WatchedDisplay : public ForwardingDisplay {
 public:
  explicit WatchedDisplay(UpdaterDisplayInterface& shown) : ForwardingDisplay(shown) {}
  ~WatchedDisplay() = default;

  void error_message(const char* text) override {
    first_.Saw(text);
    shown_.error_message(text);
  }

  const FirstError& First() const { return first_; }

 private:
  FirstError first_;
};
