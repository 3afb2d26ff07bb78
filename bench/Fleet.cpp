/*
 * Measures updating a fleet of virtual modules. It writes one firmware image per module, starts
 * the modules in the chosen layout, and runs one updater per module, either all at once or one
 * after another. It then reports how many runs exited with 0, how long they took together, the
 * first failing run's first error line and how many runs reported waiting.
 */
#include "Fleet.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModuleChild.h"
#include "PrivateNetwork.h"
#include "Scratch.h"

namespace bench {
namespace {

const char kRouter[] = "40F5849A";
const char kWaiting[] = "is in use by another run of the updater; waiting";

std::string serialOf(int index) {
  char serial[16];
  // Index 10 gives serial 1111000A; each module and its image file share it.
  std::snprintf(serial, sizeof(serial), "%08X", 0x11110000u + unsigned(index));
  return serial;
}

// The modules of the layout, running and reachable.
std::vector<std::unique_ptr<ChildProcess>> startModules(const Programs& programs,
                                                        const Scratch& scratch, FleetLayout layout,
                                                        int modules) {
  // As a module does: the loader answers LOAD once the host is back on the link.
  const std::vector<std::string> loader = {"--load-reply", "after-restart"};
  std::vector<std::unique_ptr<ChildProcess>> running;
  if (layout == FleetLayout::kBehindOneRouter) {
    std::vector<std::string> extra = loader;
    for (int i = 0; i < modules; i++) {
      extra.push_back("--module");
      // One router process carries every module, with module i at address 4 + 2i: 4, 6, 8 and on.
      extra.push_back(std::to_string(4 + 2 * i) + ":" + serialOf(i) + ":17");
    }
    running.push_back(startVirtualModule(programs, scratch, kModuleAddress, kRouter, extra));
    return running;
  }
  // Otherwise each module is its own process at its own address.
  for (int i = 0; i < modules; i++) {
    running.push_back(startVirtualModule(programs, scratch, extraModuleAddress(i), serialOf(i),
                                         {"--model", "17", "--load-reply", "after-restart"}));
  }
  return running;
}

}  // namespace

FleetFigures runFleetUpdate(const Programs& programs, FleetLayout layout, int modules,
                            bool parallel, size_t imageBytes) {
  Scratch scratch;
  FleetFigures figures;
  figures.modules = modules;
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < modules; i++) {
    const std::string image = scratch.file(serialOf(i) + ".bird");
    writeFirmwareImage(programs, scratch, image, serialOf(i), "Rushel", imageBytes);
    std::vector<std::string> arguments = {"-U", "-d", serialOf(i), "-f", image, "-u", kNoServer};
    if (layout == FleetLayout::kBehindOneRouter) arguments.insert(arguments.end(), {"-r", kRouter});
    runs.push_back(arguments);
  }
  // Held until the function returns, so the modules keep running through every update.
  const auto modulesRunning = startModules(programs, scratch, layout, modules);

  std::vector<ChildResult> results;
  // The clock starts once the modules are up, so only the updates are timed.
  const Clock::time_point start = Clock::now();
  if (parallel) {
    std::vector<std::unique_ptr<ChildProcess>> updaters;
    for (const auto& arguments : runs)
      updaters.push_back(
          std::make_unique<ChildProcess>(programs.updater, arguments, scratch.path()));
    // Every updater starts before the first finish is called; the finish calls then block in turn.
    for (auto& updater : updaters) results.push_back(updater->finish());
  } else {
    for (const auto& arguments : runs)
      results.push_back(ChildProcess(programs.updater, arguments, scratch.path()).finish());
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  for (const ChildResult& result : results) {
    if (result.status == 0) figures.succeeded++;
    if (result.status != 0 && figures.firstFailure.empty() && !result.errorLines.empty())
      figures.firstFailure = result.errorLines.front().text;
    for (const StampedLine& line : result.lines) {
      if (line.text.find(kWaiting) != std::string::npos) {
        figures.waited++;
        // Counts runs, not lines: a run that waited more than once counts once.
        break;
      }
    }
  }
  return figures;
}

}  // namespace bench
