/*
 * Maps the loader's command-line options onto LoaderSettings and LoaderFaults, and supplies their
 * help text. parseLoaderOption compares the option name against each known one and calls value()
 * only for options that take an argument, so flags never consume the following word. Numbers go
 * through toolcommon::optionNumber, with an upper bound where one is passed. Word-valued options
 * go through small lookups that throw std::invalid_argument for any other word.
 */
#include "LoaderOptions.h"

#include <stdexcept>

#include "OptionValue.h"

namespace virtualmodule {

namespace {

using toolcommon::optionNumber;

// "once" is 1 and "always" is kAlways (-1). Any other value must be a number no larger than
// 0x7FFFFFFF, so the cast to int stays non-negative.
int count(const std::string& text, const std::string& option) {
  if (text == "once") return 1;
  if (text == "always") return LoaderFaults::kAlways;
  return int(optionNumber(text, option, 10, 0x7FFFFFFF));
}

// Only the two restricted kinds can be chosen; Any stays in place when the option is absent.
LoaderFaults::Transfer transfer(const std::string& text) {
  if (text == "loader") return LoaderFaults::Transfer::LoaderBlocks;
  if (text == "firmware") return LoaderFaults::Transfer::FirmwarePieces;
  throw std::invalid_argument("--loader-faults-in wants loader or firmware");
}

// These three words are the only accepted values; they map one-to-one onto the LoadReply members.
LoaderFaults::LoadReply loadReply(const std::string& text) {
  if (text == "now") return LoaderFaults::LoadReply::Immediately;
  if (text == "after-restart") return LoaderFaults::LoadReply::AfterRestart;
  if (text == "never") return LoaderFaults::LoadReply::Never;
  throw std::invalid_argument("--load-reply wants now, after-restart or never");
}

}  // namespace

bool parseLoaderOption(const std::string& option, const std::function<std::string()>& value,
                       LoaderSettings& settings, LoaderFaults& faults) {
  // Each branch calls value() exactly once or not at all. The bounds keep values in their fields:
  // block size within uint16_t, flash size at most 64 MiB, and the drop-at sub-command at most 7,
  // the highest sub-command.
  if (option == "--block-size")
    settings.blockSize = uint16_t(optionNumber(value(), option, 0, 0xFFFF));
  else if (option == "--load-base")
    settings.loadBase = optionNumber(value(), option, 16);
  else if (option == "--flash-base")
    settings.flashBase = optionNumber(value(), option, 16);
  else if (option == "--flash-size")
    settings.flashSize = optionNumber(value(), option, 0, 64u << 20);
  else if (option == "--flash-dump")
    settings.flashDumpPath = value();
  else if (option == "--loader-faults-in")
    faults.transfer = transfer(value());
  else if (option == "--wrong-data-count")
    faults.wrongDataCounts = count(value(), option);
  else if (option == "--sum-off-by-one")
    faults.sumOffByOne = true;
  else if (option == "--prepare-status")
    faults.prepareStatus = uint8_t(optionNumber(value(), option, 0, 255));
  else if (option == "--zero-block-size")
    faults.zeroBlockSize = true;
  else if (option == "--drop-after-data")
    faults.dropAfterData = int(optionNumber(value(), option, 10, 0x7FFFFFFF));
  else if (option == "--drop-at-request")
    faults.dropAtRequest = int(optionNumber(value(), option, 10, 7));
  else if (option == "--answer-before-drop")
    faults.answerBeforeDrop = true;
  else if (option == "--load-reply")
    faults.loadReply = loadReply(value());
  else if (option == "--loader-default-serial")
    faults.defaultSerialInLoader = true;
  else if (option == "--gone-after-load")
    faults.goneAfterLoad = true;
  else if (option == "--ignore-reboot")
    faults.rebootIgnored = true;
  else if (option == "--gone-after-reboot")
    faults.goneAfterReboot = true;
  else if (option == "--old-firmware-after-reboot")
    faults.oldFirmwareAfterReboot = true;
  else
    return false;
  // Reached only when one branch matched; an unknown option returns false above and leaves both
  // structs untouched.
  return true;
}

// The defaults in parentheses repeat those in LoaderSettings and LoaderFaults, so they must change
// together.
const char* loaderUsage() {
  return "Loader (command 0x5F):\n"
         "  --block-size N            block size announced to PREPARE, most bytes per WRITE (256)\n"
         "  --load-base HEX           load base answered to INIT (10000000)\n"
         "  --flash-base HEX          first flash address (0)\n"
         "  --flash-size N            flash bytes, at most 64 MiB (4194304)\n"
         "  --flash-dump FILE         keep FILE equal to the flash, base to highest write\n"
         "Loader faults:\n"
         "  --loader-faults-in loader|firmware  the DATA, SUM and PREPARE faults hit only\n"
         "                            loader blocks or only firmware pieces (both)\n"
         "  --wrong-data-count once|always|N  DATA replies count one byte less; bytes not taken\n"
         "  --sum-off-by-one          SUM answers the true sum plus one\n"
         "  --prepare-status N        PREPARE is refused with status N\n"
         "  --zero-block-size         PREPARE announces a block size of 0\n"
         "  --drop-after-data N       drop the link on the N-th DATA packet, unanswered (once)\n"
         "  --drop-at-request SUB     drop the link at the first request SUB (0-7), unanswered\n"
         "  --answer-before-drop      with --drop-at-request: carry it out and answer first\n"
         "  --load-reply now|after-restart|never  when LOAD is answered (now); the module\n"
         "                            restarts into its loader in every case\n"
         "  --loader-default-serial   the loader comes back as serial DEADDEAD\n"
         "  --gone-after-load         never come back from the restart into the loader\n"
         "  --ignore-reboot           REBOOT does nothing: no restart, the link stays up\n"
         "  --gone-after-reboot       never come back after REBOOT\n"
         "  --old-firmware-after-reboot  come back with the old build and version\n";
}

}  // namespace virtualmodule
