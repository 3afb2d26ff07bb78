/*
 * Turns the virtual module's command line into ProgramOptions: the primary module's device data,
 * the modules behind it, fault switches, listening address and logging, with loader and stream
 * options handed to their own parsers. Numbers are parsed with a base and an upper bound chosen
 * per option, and each bad value ends in std::invalid_argument naming the option. Options are read
 * in order, and a repeated option overwrites the earlier value, except --module, which appends,
 * and --wrong-length, which keys by command. programUsage builds the help text once and keeps it.
 */
#include "ProgramOptions.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "LoaderOptions.h"
#include "OptionCursor.h"
#include "OptionValue.h"
#include "StreamOptions.h"

namespace virtualmodule {

namespace {

using toolcommon::optionParts;

// Passes base and max through to toolcommon::optionNumber and narrows its result to uint32_t.
uint32_t number(const std::string& text, const std::string& option, int base = 0,
                uint32_t max = 0xFFFFFFFFu) {
  return uint32_t(toolcommon::optionNumber(text, option, base, max));
}

// Parses MAJOR.MINOR.PATCH in decimal, with major and minor up to 15 and patch up to 0xFFFFFF;
// e.g. "1.2.300" gives {1, 2, 300}, while "16.0.0" or "1.2" throws.
FirmwareVersion version(const std::string& text, const std::string& option) {
  const auto parts = optionParts(text, '.');
  if (parts.size() != 3)
    throw std::invalid_argument("bad value for " + option + ": " + text +
                                " (want MAJOR.MINOR.PATCH)");
  return FirmwareVersion{uint8_t(number(parts[0], option, 10, 15)),
                         uint8_t(number(parts[1], option, 10, 15)),
                         number(parts[2], option, 10, 0xFFFFFF)};
}

uint8_t moduleAddress(const std::string& text, const std::string& option) {
  // Base 0 accepts 0x prefixes; the check below then takes only even nonzero values, e.g. 2, 0x10
  // and 254 pass, while 0 and 3 throw.
  const uint32_t address = number(text, option, 0, 254);
  if (address == 0 || (address & 1))
    throw std::invalid_argument(option + ": module addresses are even, 2 to 254");
  return uint8_t(address);
}

// ADDR:SERIAL:MODEL[:VERSION[:BUILD]]
DeviceModel extraModule(const std::string& text) {
  // Every error from the parts below names --module rather than the part that failed.
  const std::string option = "--module";
  const auto parts = optionParts(text, ':');
  if (parts.size() < 3 || parts.size() > 5)
    throw std::invalid_argument("bad value for --module: " + text +
                                " (want ADDR:SERIAL:MODEL[:VERSION[:BUILD]])");
  DeviceModel device;
  device.moduleAddress = moduleAddress(parts[0], option);
  // The serial is hexadecimal and the model follows C prefixes; e.g. "4:1A2B:0x13" gives address
  // 4, serial 0x1A2B and model 0x13, with version and build left at DeviceModel's defaults.
  device.serialNumber = number(parts[1], option, 16);
  device.model = uint8_t(number(parts[2], option, 0, 255));
  if (parts.size() > 3) device.version = version(parts[3], option);
  if (parts.size() > 4) device.build = number(parts[4], option, 10);
  // An extra module's identifier always comes from its serial, since --module has no field for
  // one.
  device.uniqueIdentifier = identifierFromSerial(device.serialNumber);
  return device;
}

}  // namespace

ProgramOptions parseProgramOptions(int argc, const char* const* argv) {
  ProgramOptions options;
  bool identifierGiven = false;
  toolcommon::OptionCursor arguments(argc, argv);
  // Values are fetched only by the options that want one; the loader and stream parsers get this
  // same lambda, so they read from the same cursor.
  const std::function<std::string()> value = [&arguments] { return arguments.value(); };
  while (arguments.next()) {
    const std::string& option = arguments.option();
    DeviceModel& primary = options.primary;
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--address") {
      options.address = value();
    } else if (option == "--port") {
      options.port = uint16_t(number(value(), option, 10, 65535));
    } else if (option == "--serial") {
      primary.serialNumber = number(value(), option, 16);
    } else if (option == "--model") {
      primary.model = uint8_t(number(value(), option, 0, 255));
    } else if (option == "--version") {
      primary.version = version(value(), option);
    } else if (option == "--build") {
      primary.build = number(value(), option, 10);
    } else if (option == "--module-address") {
      // Also sets the primary's router address to the same value.
      primary.moduleAddress = primary.routerAddress = moduleAddress(value(), option);
    } else if (option == "--name") {
      primary.name = value();
    } else if (option == "--uid") {
      const auto words = optionParts(value(), ':');
      if (words.size() != 4)
        throw std::invalid_argument("--uid wants four hexadecimal words W0:W1:W2:W3");
      // Each word is hexadecimal up to 32 bits, e.g. "1:2:3:A" sets words 1, 2, 3 and 0xA.
      for (size_t w = 0; w < 4; ++w) primary.uniqueIdentifier[w] = number(words[w], option, 16);
      identifierGiven = true;
    } else if (option == "--heartbeat") {
      primary.heartbeatTenths = uint8_t(number(value(), option, 10, 255));
    } else if (option == "--module") {
      options.modules.push_back(extraModule(value()));
    } else if (option == "--answer-absent") {
      options.faults.answerAbsent = true;
    } else if (option == "--silent") {
      options.faults.silent = true;
    } else if (option == "--wrong-length") {
      const auto parts = optionParts(value(), ':');
      if (parts.empty() || parts.size() > 2)
        throw std::invalid_argument("--wrong-length wants CMD[:CHANGE]");
      // Without CHANGE the length drops by one. atoi gives 0 for non-numeric text, which the next
      // check rejects; e.g. "5:x" throws, while "5:2" adds two bytes to replies to command 5.
      const int change = parts.size() == 2 ? std::atoi(parts[1].c_str()) : -1;
      if (change == 0) throw std::invalid_argument("--wrong-length: CHANGE must not be 0");
      // Keyed by command byte, so repeating --wrong-length for one command keeps the last change.
      options.faults.lengthChange[uint8_t(number(parts[0], option, 0, 255))] = change;
    } else if (option == "--garbage-at-start") {
      options.faults.garbageOnLinkStart = true;
    } else if (option == "--garbage-before-replies") {
      // Capped at 0x7FFFFFFF so the count fits an int; --drop-after below uses the same cap.
      options.faults.garbageBeforeReplies = int(number(value(), option, 10, 0x7FFFFFFF));
    } else if (option == "--stray-byte") {
      options.faults.strayByte = parseStrayByte(value(), option);
    } else if (option == "--drop-after") {
      options.faults.dropAfterPackets = int(number(value(), option, 10, 0x7FFFFFFF));
    } else if (option == "--out-of-sequence") {
      const std::string mode = value();
      if (mode == "skip")
        options.faults.sequence = Faults::Sequence::Skip;
      else if (mode == "swap")
        options.faults.sequence = Faults::Sequence::Swap;
      else
        throw std::invalid_argument("--out-of-sequence wants skip or swap");
    } else if (option == "--discovery") {
      options.discoveryInterface = value();
    } else if (option == "--log") {
      options.logPath = value();
    } else if (option == "--restart-delay") {
      options.restartDelayMs = number(value(), option, 10, 60000);
    } else if (parseLoaderOption(option, value, options.loader, options.loaderFaults)) {
      // taken by the loader's own options
    } else if (parseStreamOption(option, value, options.primary.streams)) {
      // taken by the stream options
    } else {
      // Anything that neither this parser nor the loader and stream parsers take goes to the
      // cursor's rejectUnknown.
      arguments.rejectUnknown();
    }
  }
  // Derived after the loop, so --serial may come before or after other options, and an explicit
  // --uid wins whatever its position.
  if (!identifierGiven)
    options.primary.uniqueIdentifier = identifierFromSerial(options.primary.serialNumber);
  return options;
}

const char* programUsage() {
  // Built on the first call and held in a static, so the returned pointer stays valid for the rest
  // of the program.
  static const std::string usage =
      std::string(
          "usage: virtual-module [options]\n"
          "  --address ADDR            IPv4 address to listen on (127.0.0.1)\n"
          "  --port N                  TCP port, 0 for any free one (9000)\n"
          "  --serial HEX              serial number (1234ABCD)\n"
          "  --model N                 model number (0x13)\n"
          "  --version MAJ.MIN.PATCH   firmware version (1.0.0)\n"
          "  --build N                 firmware build number (1)\n"
          "  --module-address N        address on the module network (2)\n"
          "  --name TEXT               module name\n"
          "  --uid W0:W1:W2:W3         unique identifier words, hexadecimal (derived from the "
          "serial)\n"
          "  --heartbeat TENTHS        heartbeat interval in tenths of a second (0: none)\n"
          "  --module ADDR:SERIAL:MODEL[:VERSION[:BUILD]]\n"
          "                            a module behind this one, which then routes for it "
          "(repeatable)\n"
          "  --answer-absent           answer requests for absent addresses with an error at once\n"
          "  --silent                  answer nothing\n"
          "  --wrong-length CMD[:N]    replies to command CMD get N bytes more (default -1: one "
          "less)\n"
          "  --garbage-at-start        send garbage right after the host starts the link\n"
          "  --garbage-before-replies N  precede the next N replies with garbage\n"
          "  --stray-byte HEX[:HEX...][@N]  one byte 05 before the reply to the N-th (1st)\n"
          "                            request whose payload begins with these bytes (once)\n"
          "  --drop-after N            drop the connection on the N-th data packet (once)\n"
          "  --out-of-sequence skip|swap  misnumber or reorder multi-packet replies\n"
          "  --discovery ADDR          answer discovery requests on the interface with this "
          "address\n"
          "  --log FILE                write the traffic to FILE\n"
          "  --restart-delay MS        a restarting module takes no connection for MS (100)\n") +
      loaderUsage() + streamUsage() +
      "Prints \"ready ADDR:PORT\" once listening; SIGTERM or SIGINT ends it.\n"
      "SIGUSR1 power-cycles the module: the link drops, RAM is lost, flash is kept.\n";
  return usage.c_str();
}

}  // namespace virtualmodule
