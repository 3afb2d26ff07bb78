// Prints the samples a module streams, with their timestamps, until interrupted.
//
//   stream-samples ADDRESS:PORT [COMMAND:OPTION:INDEX] [--count N]
//
// connects to the module at that IPv4 address and TCP port, subscribes to the stream of one
// entity option (255 in a field: every value of it; by default everything the module
// streams), prints one line per stream packet and ends on Ctrl-C (or after N packets).
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Module.h"

using Halvik::Zepric::Link;
using Halvik::Zepric::Module;

namespace {

struct Options {
  std::string address;
  unsigned long port = 0;
  unsigned command = Link::STREAM_WILDCARD;
  unsigned option = Link::STREAM_WILDCARD;
  unsigned index = Link::STREAM_WILDCARD;
  unsigned long count = 0;  // 0: until interrupted
};

bool parse(int argc, char** argv, Options* options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--count" && i + 1 < argc) {
      options->count = std::strtoul(argv[++i], nullptr, 0);
    } else if (positional == 0) {
      const size_t colon = argument.rfind(':');
      if (colon == std::string::npos) return false;
      options->address = argument.substr(0, colon);
      options->port = std::strtoul(argument.c_str() + colon + 1, nullptr, 10);
      ++positional;
    } else if (positional == 1) {
      if (std::sscanf(argument.c_str(), "%u:%u:%u", &options->command, &options->option,
                      &options->index) != 3)
        return false;
      ++positional;
    } else {
      return false;
    }
  }
  return positional >= 1 && options->port > 0 && options->port < 65536 && options->command < 256 &&
         options->option < 256 && options->index < 256;
}

// Shared by the callback thread, which prints and counts, and main, which waits.
struct Printer {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned long printed = 0;
  unsigned long wanted = 0;
  bool done = false;
};

// Runs on the link's callback thread, one call per stream packet, in arrival order.
aErr printSample(const aPacket* packet, void* reference) {
  Printer& printer = *static_cast<Printer*>(reference);
  std::lock_guard<std::mutex> lock(printer.mutex);
  if (printer.done) return aErrNone;
  uint64_t timestamp = 0;
  uint32_t value = 0;
  uint8_t subindex = 0;
  const unsigned command = packet->data[0], option = packet->data[1] & 0x3F,
                 index = packet->data[2] & 0x1F;
  if (Link::getStreamSample(packet, &timestamp, &value, &subindex) == aErrNone) {
    uint32_t high = 0, low = 0;
    Link::getTimestampParts(timestamp, &high, &low);
    std::printf(
        "module %u command %u option %u index %u subindex %u timestamp %08X:%08X value %u\n",
        packet->address, command, option, index, subindex, high, low, value);
  } else {
    // Part of a value that spans several packets, or a sample of the wrong length.
    std::printf("module %u command %u option %u index %u: %u bytes, no sample\n", packet->address,
                command, option, index, packet->length);
  }
  std::fflush(stdout);
  if (printer.wanted != 0 && ++printer.printed >= printer.wanted) {
    printer.done = true;
    printer.changed.notify_all();
  }
  return aErrNone;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s ADDRESS:PORT [COMMAND:OPTION:INDEX] [--count N]\n", argv[0]);
    return 2;
  }

  // Ctrl-C is taken by a thread of our own, so every other thread (the link's among them)
  // must start with it blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  linkSpec spec{};
  spec.type = TCPIP;
  spec.ipAddress = inet_addr(options.address.c_str());
  spec.port = static_cast<uint32_t>(options.port);
  // Any address will do: after connecting, the module says which one it has.
  Module module(2, 0);
  aErr err = module.connectFromSpec(spec);
  if (err != aErrNone) {
    std::fprintf(stderr, "cannot connect to %s:%lu: %s\n", options.address.c_str(), options.port,
                 aError_GetErrorText(err));
    return 1;
  }

  Printer printer;
  printer.wanted = options.count;
  Link& link = *module.getLink();
  const uint8_t address = module.getModuleAddress();
  err = link.registerStreamCallback(address, options.command, options.option, options.index, true,
                                    printSample, &printer);
  if (err != aErrNone) {
    std::fprintf(stderr, "the module refused the stream: %s\n", aError_GetErrorText(err));
    return 1;
  }

  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::lock_guard<std::mutex> lock(printer.mutex);
    printer.done = true;
    printer.changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(printer.mutex);
    printer.changed.wait(lock, [&] { return printer.done; });
  }
  pthread_kill(signalWaiter.native_handle(), SIGTERM);  // ends its wait if no signal came
  signalWaiter.join();

  link.registerStreamCallback(address, options.command, options.option, options.index, false,
                              nullptr, nullptr);
  return 0;
}
