#include "RomOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace imxsdprom {

namespace {

uint64_t number(const char* text, const std::string& option, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value > max)
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return value;
}

}  // namespace

const char* romUsage() {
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
  for (int i = 1; i < argc; i++) {
    const std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
      return argv[++i];
    };
    if (option == "--unique-id") {
      options.settings.uniqueId = number(value(), option, UINT64_MAX);
    } else if (option == "--hab") {
      const std::string mode = value();
      if (mode != "open" && mode != "closed")
        throw std::invalid_argument("bad value for --hab: " + mode + " (want open or closed)");
      options.settings.habStatus = mode == "open" ? kHabOpen : kHabClosed;
    } else if (option == "--error-status") {
      options.settings.errorStatus = static_cast<uint32_t>(number(value(), option, UINT32_MAX));
    } else if (option == "--silent-after") {
      options.settings.silentAfterBytes = number(value(), option, SIZE_MAX);
    } else if (option == "--memory-dump") {
      options.memoryDump = value();
    } else if (option == "--banner") {
      options.banner = value();
    } else if (option == "--help") {
      options.help = true;
    } else {
      throw std::invalid_argument("unknown option " + option);
    }
  }
  return options;
}

}  // namespace imxsdprom
