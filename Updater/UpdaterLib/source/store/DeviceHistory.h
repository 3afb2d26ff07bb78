#pragma once

#include <ctime>
#include <string>

#include "Failure.h"
#include "Outcome.h"

// The device's history: one line per update, recovery or download, kept in
// stored_device::kHistoryFile in the device's store directory (hidden, so store listings pass
// over it as over ".settings").
namespace device_history {

// The line for an outcome, with its line end: UTC time, command, build before and after
// ("-" for none), the result and the operator's message, tab-separated. Control characters
// inside a field become blanks, so that every line stays one record of six fields.
std::string Line(const Outcome& outcome, const std::string& message, std::time_t when);

// Adds the line for an outcome of the device outcome.serialNumber to its history below the
// store root. A device the store does not hold yet gets its directory only for an outcome
// that succeeded: a failed step leaves no entry behind for a device the store never held. The
// file is replaced as a whole, so a reader sees the old lines or all of them; the caller holds
// the device's lock. The failure names the file and the system's reason.
Failure Append(const std::string& updaterDirectory, const Outcome& outcome,
               const std::string& message, std::time_t when);

}  // namespace device_history
