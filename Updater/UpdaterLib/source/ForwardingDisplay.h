#pragma once

#include "UpdaterDisplayInterface.h"

// Stands between a sender and the display that shows: passes everything on unchanged. A display
// that watches what goes by derives from it and overrides only what it looks at.
class ForwardingDisplay : public UpdaterDisplayInterface {
 public:
  explicit ForwardingDisplay(UpdaterDisplayInterface& shown) : shown_(shown) {}
  ForwardingDisplay(const ForwardingDisplay&) = delete;
  ForwardingDisplay& operator=(const ForwardingDisplay&) = delete;

  void display_progress(bool show) override { shown_.display_progress(show); }
  void update_progress(double fraction, const char* label) override {
    shown_.update_progress(fraction, label);
  }
  void update_spinner(bool active, const char* label) override {
    shown_.update_spinner(active, label);
  }
  void info_message(const char* text) override { shown_.info_message(text); }
  void error_message(const char* text) override { shown_.error_message(text); }

 protected:
  ~ForwardingDisplay() = default;

  UpdaterDisplayInterface& shown_;
};
