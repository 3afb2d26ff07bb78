/*
 * Entry point of the virtual-module program. runToolProgram parses the options and calls serve,
 * which builds the module core with its modules, faults, loader and optional traffic log, then
 * starts the TCP server and, when asked, the discovery responder. serve prints the ready line and
 * blocks until a stop signal, power-cycling the core on each SIGUSR1.
 */
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "DiscoveryResponder.h"
#include "LoaderAccess.h"
#include "ModuleCore.h"
#include "ProgramOptions.h"
#include "TcpServer.h"
#include "ToolProgram.h"

using namespace virtualmodule;

namespace {

// SIGUSR1 power-cycles the module.
constexpr int kPowerCycleSignal = SIGUSR1;

void serve(const ProgramOptions& options, toolcommon::StopSignals& stop) {
  sigset_t powerCycle;
  sigemptyset(&powerCycle);
  sigaddset(&powerCycle, kPowerCycleSignal);
  // Threads created later inherit this mask, so none of them takes the power-cycle signal.
  pthread_sigmask(SIG_BLOCK, &powerCycle, nullptr);  // before any thread starts
  ModuleCore core(options.primary);
  for (const auto& module : options.modules) core.addModule(module);
  core.setFaults(options.faults);
  LoaderAccess loader(core);
  loader.configure(options.loader);
  loader.setFaults(options.loaderFaults);

  std::ofstream log;
  if (!options.logPath.empty()) {
    // Append mode keeps the lines of earlier runs.
    log.open(options.logPath, std::ios::app);
    if (!log) throw std::runtime_error("cannot open log file " + options.logPath);
    core.setTrafficObserver(
        [&log](const TrafficEntry& entry) { log << entry.format() << std::endl; });
  }

  TcpServer server(core, options.address, options.port);
  server.setRestartDelay(std::chrono::milliseconds(options.restartDelayMs));
  std::unique_ptr<DiscoveryResponder> responder;
  if (!options.discoveryInterface.empty()) {
    // With the wildcard address, the discovery interface itself is used as the source.
    const std::string source =
        options.address == "0.0.0.0" ? options.discoveryInterface : options.address;
    responder = std::make_unique<DiscoveryResponder>(core, options.discoveryInterface, source,
                                                     server.port());
  }
  // This line, printed once the server listens and its port is known, is what a parent process
  // waits for; the flush matters when stdout is a pipe.
  std::printf("ready %s:%u\n", server.address().c_str(), unsigned(server.port()));
  std::fflush(stdout);

  stop.wait(kPowerCycleSignal, [&core] { core.powerCycle(); });
  // The observer captures log by reference, so it is removed before log goes out of scope while
  // core outlives it.
  responder.reset();
  core.setTrafficObserver(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  return toolcommon::runToolProgram("virtual-module", programUsage(), argc, argv,
                                    parseProgramOptions, serve);
}
