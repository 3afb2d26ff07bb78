#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "HttpFront.h"
#include "MirrorOptions.h"
#include "MirrorService.h"
#include "RequestLog.h"

using namespace updatemirror;

int main(int argc, char** argv) {
  MirrorOptions options;
  try {
    options = ParseMirrorOptions(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "update-mirror: %s\n%s", error.what(), MirrorUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(MirrorUsage(), stdout);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    struct stat info;
    if (stat(options.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      throw std::runtime_error(options.root + " is not a directory");
    const MirrorService service(options.root);
    std::unique_ptr<RequestLog> log;
    if (!options.logPath.empty()) log = std::make_unique<RequestLog>(options.logPath);
    HttpFront front(service, log.get(), options.address, options.port);
    std::printf("ready %s:%u\n", options.address.c_str(), unsigned(front.port()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "update-mirror: %s\n", error.what());
    return 1;
  }
  return 0;
}
