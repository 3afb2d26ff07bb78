#pragma once

#include <cstddef>
#include <string>

#include "Scenarios.h"

namespace bench {

// Firmware updates of many modules by the real updater, one run per module, all in one store
// (as a configuration-management tool starts them on one host): all runs started at once, or
// each after the one before has ended.
struct FleetFigures {
  int modules = 0;
  double seconds = 0;        // wall time, from the first start to the last exit
  int succeeded = 0;         // runs that ended with status 0
  int waited = 0;            // runs that said they waited for the router
  std::string firstFailure;  // the first error line of the first run that failed
  double secondsPerModule() const { return modules > 0 ? seconds / modules : 0; }
};

// Modules behind one router (each update goes through it) or each a module of its own on an
// address of its own (each update on a link of its own).
enum class FleetLayout { kBehindOneRouter, kOwnLinks };

FleetFigures runFleetUpdate(const Programs& programs, FleetLayout layout, int modules,
                            bool parallel, size_t imageBytes);

}  // namespace bench
