/*
 * Turns the command line into MirrorOptions through OptionCursor. Each known option sets one
 * field, and a repeated option overwrites the earlier value. --port must be decimal and at most
 * 65535, and unknown options go to rejectUnknown. --root is required unless help was asked for.
 * MirrorUsage supplies the matching help text.
 */
#include "MirrorOptions.h"

#include <stdexcept>

#include "OptionCursor.h"
#include "QueryValues.h"

namespace updatemirror {

namespace {

uint16_t Port(const std::string& text) {
  // Decimal only; ParseBuild refuses 0, which is a valid port here.
  if (text == "0") return 0;
  // Reuses the build parser, so "08080" reads as 8080, while "70000" and "-1" are refused.
  auto port = ParseBuild(text);
  if (!port || *port > 65535) throw std::invalid_argument("bad value for --port: " + text);
  return static_cast<uint16_t>(*port);
}

}  // namespace

MirrorOptions ParseMirrorOptions(int argc, const char* const* argv) {
  MirrorOptions options;
  toolcommon::OptionCursor arguments(argc, argv);
  while (arguments.next()) {
    const std::string& option = arguments.option();
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--root") {
      options.root = arguments.value();
    } else if (option == "--address") {
      options.address = arguments.value();
    } else if (option == "--port") {
      options.port = Port(arguments.value());
    } else if (option == "--log") {
      options.logPath = arguments.value();
    } else {
      arguments.rejectUnknown();
    }
  }
  // Checked after the loop, so "--help" anywhere on the line waives the need for --root.
  if (options.root.empty() && !options.help) throw std::invalid_argument("--root is required");
  return options;
}

const char* MirrorUsage() {
  return "usage: update-mirror --root DIR [--address ADDR] [--port PORT] [--log FILE]\n"
         "  --root DIR      serve the builds below DIR (DIR/SERIAL/BUILD.bird, see README.md)\n"
         "  --address ADDR  listen on this IPv4 address (default 127.0.0.1)\n"
         "  --port PORT     listen on this TCP port (default 8080; 0 picks a free one)\n"
         "  --log FILE      append one line per request to FILE\n"
         "Prints \"ready ADDR:PORT\" once it listens; ends on SIGTERM or SIGINT.\n";
}

}  // namespace updatemirror
