/*
 * Walks the command line with OptionCursor and fills RomOptions and its RomSettings, one option at
 * a time. Flags only set booleans, and valued options convert their text with optionNumber in the
 * base each call names. A later occurrence of an option overwrites an earlier one; only --fail
 * collects entries, keyed by command letter.
 */
#include "RomOptions.h"

#include <stdexcept>

#include "OptionCursor.h"
#include "OptionValue.h"

namespace lpcisprom {

using toolcommon::optionNumber;
using toolcommon::optionParts;

RomOptions parseRomOptions(int argc, const char* const* argv) {
  RomOptions options;
  RomSettings& s = options.settings;
  toolcommon::OptionCursor arguments(argc, argv);
  while (arguments.next()) {
    const std::string& option = arguments.option();
    if (option == "--help" || option == "-h") {
      // Parsing goes on after --help, so a bad option later on still throws.
      options.help = true;
    } else if (option == "--uid") {
      const auto words = optionParts(arguments.value(), ':');
      if (words.size() != 4)
        throw std::invalid_argument("--uid wants four hexadecimal words W0:W1:W2:W3");
      // The words are always hexadecimal, in the order W0 to W3.
      for (size_t w = 0; w < 4; ++w) s.uniqueId[w] = uint32_t(optionNumber(words[w], option, 16));
    } else if (option == "--part-id") {
      s.partId = uint32_t(optionNumber(arguments.value(), option));
    } else if (option == "--boot-version") {
      const auto parts = optionParts(arguments.value(), '.');
      if (parts.size() != 2) throw std::invalid_argument("--boot-version wants MAJOR.MINOR");
      s.bootMajor = uint8_t(optionNumber(parts[0], option, 10, 255));
      s.bootMinor = uint8_t(optionNumber(parts[1], option, 10, 255));
    } else if (option == "--flash-fill") {
      s.flashFill = uint8_t(optionNumber(arguments.value(), option, 16, 255));
    } else if (option == "--baud") {
      s.defaultBaud = uint32_t(optionNumber(arguments.value(), option, 10));
    } else if (option == "--pacing") {
      s.pacing = true;
    } else if (option == "--erase-ms") {
      s.eraseMsPerSector = uint32_t(optionNumber(arguments.value(), option, 10, 60000));
    } else if (option == "--resend") {
      s.resendChecksums = int(optionNumber(arguments.value(), option, 10, 0x7FFFFFFF));
    } else if (option == "--fail") {
      const std::string failure = arguments.value();
      // For "C=10", failure[0] is 'C' and substr(2) is "10", so failingCommands['C'] becomes 10;
      // "C=" alone fails the size check, and a repeated letter keeps its last code.
      if (failure.size() < 3 || failure[1] != '=')
        throw std::invalid_argument("--fail wants LETTER=CODE, for example C=10");
      s.failingCommands[failure[0]] = int(optionNumber(failure.substr(2), option, 10, 255));
    } else if (option == "--silent-after") {
      // 0 keeps the RomSettings meaning of never going silent.
      s.silentAfterBytes = optionNumber(arguments.value(), option, 10, UINT64_MAX);
    } else if (option == "--flash-dump") {
      options.flashDump = arguments.value();
    } else if (option == "--announce-commands") {
      options.announceCommands = true;
    } else {
      arguments.rejectUnknown();
    }
  }
  return options;
}

// The defaults in parentheses repeat the RomSettings initialisers, so the two must change
// together.
const char* romUsage() {
  return "usage: lpc-isp-rom [options]\n"
         "  --uid W0:W1:W2:W3     unique serial number words, hexadecimal\n"
         "  --part-id N           part identification number (0x26013F37)\n"
         "  --boot-version M.N    boot code version (4.1)\n"
         "  --flash-fill HEX      flash content before any erase (FF)\n"
         "  --baud N              line rate of the terminal before the host sets one (115200)\n"
         "  --pacing              answers leave at line rate, one byte time after another\n"
         "  --erase-ms N          time an erase takes per sector (100)\n"
         "  --resend N            answer the next N write checksums with RESEND\n"
         "  --fail LETTER=CODE    the command answers CODE and does nothing (repeatable)\n"
         "  --silent-after N      stop answering once N bytes came in\n"
         "  --flash-dump FILE     write the 512 KB flash to FILE on exit\n"
         "  --announce-commands   print \"command LINE\" on standard output as each comes\n"
         "Prints \"ready /dev/pts/N\" once the port is open; SIGTERM or SIGINT ends it.\n";
}

}  // namespace lpcisprom
