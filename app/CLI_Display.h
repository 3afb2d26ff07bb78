#pragma once

#include "UpdaterDisplayInterface.h"

// The terminal display: messages to stdout (INFO) and stderr (ERROR); the progress bar
// and spinner only when stdout is a terminal, so redirected output stays clean text.
class CLI_Display : public UpdaterDisplayInterface {
 public:
  // Makes stdout and stderr unbuffered so lines and carriage-return animations show at once.
  CLI_Display();

  void display_progress(bool show) override;
  void update_progress(double fraction, const char* label) override;
  void update_spinner(bool active, const char* label) override;
  void info_message(const char* text) override;
  void error_message(const char* text) override;

  // Keeps stdout for a machine-readable document written at the end of the run: from now on
  // every line goes to stderr, and no progress bar or spinner is drawn anywhere.
  void reserve_stdout() { stdoutReserved = true; }

 private:
  bool draws() const;

  bool stdoutReserved = false;
};
