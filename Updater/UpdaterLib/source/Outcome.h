#pragma once

#include <cstdint>
#include <string>

// What one acting operation of the Updater (an update, a recovery, a download) came to, for
// whoever reports on it afterwards: the device history, a printer. It holds data only.
struct Outcome {
  enum class Command { None, Update, Recovery, Download };

  Command command = Command::None;  // None until an operation has finished
  uint32_t serialNumber = 0;        // the device; for a recovery the one it found, 0 if none
  uint32_t buildBefore = 0;         // the module's build before; 0 when unknown or none
  uint32_t buildAfter = 0;          // the build it runs (or the store holds) after; 0 unknown
  bool changed = false;   // firmware went into the module, or a build the store lacked into it
  bool verified = false;  // an update's module came back running the image's build
  bool succeeded = false;
  // An update asked for only when needed found the module running the image's build already
  // and sent nothing; it succeeded, with the build before and after that build.
  bool notNeeded = false;
  uint64_t durationMs = 0;
  // On failure: the error the operator was shown, the first one that came with a cause line
  // (else the first one), and that cause without its "cause: " lead (empty when none).
  std::string message;
  std::string cause;
};

// The text of a command as the history and printers name it ("update", ...).
const char* OutcomeCommandName(Outcome::Command command);
// The text of a result as the history and printers name it: "success", "not needed" or
// "failed".
const char* OutcomeResultName(const Outcome& outcome);
