/*
 * Runs the update-mirror tool. serve checks the root, then builds the service, the optional
 * request log and the HTTP front. It announces the bound address on standard output and blocks
 * until a stop signal arrives.
 */
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "HttpFront.h"
#include "MirrorOptions.h"
#include "MirrorService.h"
#include "RequestLog.h"
#include "ToolProgram.h"

using namespace updatemirror;

namespace {

void serve(const MirrorOptions& options, toolcommon::StopSignals& stop) {
  struct stat info;
  if (stat(options.root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error(options.root + " is not a directory");
  const MirrorService service(options.root);
  std::unique_ptr<RequestLog> log;
  if (!options.logPath.empty()) log = std::make_unique<RequestLog>(options.logPath);
  HttpFront front(service, log.get(), options.address, options.port);
  // front.port() is the port actually bound, so with port 0 this line names the free port that was
  // chosen. The flush sends the line at once to a parent reading through a pipe.
  std::printf("ready %s:%u\n", options.address.c_str(), unsigned(front.port()));
  std::fflush(stdout);

  // On return, the locals are destroyed in reverse order, so the front goes before the log and the
  // service it was given.
  stop.wait();
}

}  // namespace

int main(int argc, char** argv) {
  return toolcommon::runToolProgram("update-mirror", MirrorUsage(), argc, argv, ParseMirrorOptions,
                                    serve);
}
