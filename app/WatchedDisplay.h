#pragma once

#include "FirstError.h"
#include "UpdaterDisplayInterface.h"

// Stands between the run and the terminal: passes everything on unchanged, and picks from the
// errors the run showed the one the machine-readable report of a failed run repeats.
class WatchedDisplay : public UpdaterDisplayInterface {
 public:
  explicit WatchedDisplay(UpdaterDisplayInterface& shown) : shown_(shown) {}
  ~WatchedDisplay() = default;
  WatchedDisplay(const WatchedDisplay&) = delete;
  WatchedDisplay& operator=(const WatchedDisplay&) = delete;

  void display_progress(bool show) override { shown_.display_progress(show); }
  void update_progress(double fraction, const char* label) override {
    shown_.update_progress(fraction, label);
  }
  void update_spinner(bool active, const char* label) override {
    shown_.update_spinner(active, label);
  }
  void info_message(const char* text) override { shown_.info_message(text); }
  void error_message(const char* text) override {
    first_.Saw(text);
    shown_.error_message(text);
  }

  const FirstError& First() const { return first_; }

 private:
  UpdaterDisplayInterface& shown_;
  FirstError first_;
};
