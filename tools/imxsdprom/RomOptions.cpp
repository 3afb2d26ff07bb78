/*
 * Turns command-line arguments into RomOptions, starting from the RomSettings defaults and
 * overwriting one field per recognised option; romUsage holds the matching help text.
 */
#include "RomOptions.h"

#include <stdexcept>

#include "OptionCursor.h"
#include "OptionValue.h"

namespace imxsdprom {

using toolcommon::optionNumber;

const char* romUsage() {
  // The defaults quoted here are copies of the initialisers in RomSettings, so the two must change
  // together.
  return "usage: imx-sdp-rom [options]\n"
         "Emulates the i.MX RT1050 boot ROM's serial downloader on a pseudo-terminal and\n"
         "prints \"ready PATH\" once a host may open PATH as its serial port.\n"
         "  --unique-id N        64-bit chip identifier: fuse word CFG0 is the low half,\n"
         "                       CFG1 the high half (default 0x0A1B2C3D4E5F6071)\n"
         "  --hab open|closed    security mode; a closed chip starts only signed images\n"
         "  --error-status WORD  answer to the error-status command (default 0xF0F0F0F0)\n"
         "  --silent-after N     hang after taking N command and data bytes\n"
         "  --memory-dump FILE   write the memory to FILE when the program ends\n"
         "  --banner TEXT        what the started image prints on the line after a jump\n"
         "  --help               print this text\n";
}

RomOptions parseRomOptions(int argc, const char* const* argv) {
  RomOptions options;
  toolcommon::OptionCursor arguments(argc, argv);
  // An option given twice keeps its last value, since each branch simply assigns. --help only sets
  // a flag, so the arguments after it are still parsed and a bad --hab value after it still
  // throws.
  while (arguments.next()) {
    const std::string& option = arguments.option();
    if (option == "--unique-id") {
      options.settings.uniqueId = optionNumber(arguments.value(), option, 0, UINT64_MAX);
    } else if (option == "--hab") {
      const std::string mode = arguments.value();
      if (mode != "open" && mode != "closed")
        throw std::invalid_argument("bad value for --hab: " + mode + " (want open or closed)");
      // Any other word was rejected just above, so habStatus only ever holds kHabOpen or
      // kHabClosed from here.
      options.settings.habStatus = mode == "open" ? kHabOpen : kHabClosed;
    } else if (option == "--error-status") {
      options.settings.errorStatus =
          static_cast<uint32_t>(optionNumber(arguments.value(), option, 0, UINT32_MAX));
    } else if (option == "--silent-after") {
      // silentAfterBytes is only set when this option appears; left empty, the core never goes
      // silent.
      options.settings.silentAfterBytes = optionNumber(arguments.value(), option, 0, SIZE_MAX);
    } else if (option == "--memory-dump") {
      options.memoryDump = arguments.value();
    } else if (option == "--banner") {
      options.banner = arguments.value();
    } else if (option == "--help") {
      options.help = true;
    } else {
      arguments.rejectUnknown();
    }
  }
  return options;
}

}  // namespace imxsdprom
