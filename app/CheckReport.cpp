/*
 * Prints a human-readable report of an ImageCheck through the display interface. The entry
 * function always names the file and always ends with the verdict. The header, block table,
 * descriptor and loader start are shown only when the file was read. The fit against a device is
 * shown only when it was judged for a nonzero serial number. Every text taken from the file, the
 * store or the path goes through updater_text::Printable before it is printed.
 */
#include "CheckReport.h"

#include <string>

#include "BirdFile.h"
#include "Failure.h"
#include "UpdaterText.h"

namespace {

constexpr auto INFO = UpdaterDisplayInterface::INFO;
constexpr auto ERROR = UpdaterDisplayInterface::ERROR;

// Any type not listed here, including an unknown one, is reported as "unused".
const char* _block_name(uint8_t type) {
  switch (type) {
    case BirdFile::BLOCK_TYPE_LOADER: return "loader";
    case BirdFile::BLOCK_TYPE_FIRMWARE: return "firmware";
    case BirdFile::BLOCK_TYPE_SERIAL_OFFSETS: return "serial offsets";
    case BirdFile::BLOCK_TYPE_DESCRIPTOR: return "descriptor";
    case BirdFile::BLOCK_TYPE_LOADER_START: return "loader start";
    default: return "unused";
  }
}

// Only loader and firmware blocks fill the Address column; the other types end their row after the
// length.
bool _has_address(uint8_t type) {
  return type == BirdFile::BLOCK_TYPE_LOADER || type == BirdFile::BLOCK_TYPE_FIRMWARE;
}

// The four header bytes as they read; a hostile file's control bytes stay off the terminal.
std::string _signature_text(uint32_t signature) {
  std::string text;
  // Takes the most significant byte first, so 0x41424344 reads "ABCD".
  for (int shift = 24; shift >= 0; shift -= 8) text += char(signature >> shift);
  return updater_text::Printable(text);
}

void _display_blocks(UpdaterDisplayInterface& display, const ImageCheck& check) {
  // An empty scanProblem means the scan reached the end, and only then is a file checksum shown.
  if (check.scanProblem.empty()) {
    display.message(INFO, "Block scan: %zu blocks, file checksum %08X", check.blocks.size(),
                    check.checksum);
  } else {
    display.message(INFO, "Block scan: %zu blocks found, then %s", check.blocks.size(),
                    check.scanProblem.c_str());
  }
  // With no blocks, the table header is skipped as well.
  if (check.blocks.empty()) return;
  display.message(INFO, "    Type                 Flags  Length      Address");
  for (const ImageCheck::Block& block : check.blocks) {
    if (_has_address(block.type)) {
      display.message(INFO, "    %2u %-17s %5u  %-10u  %08X", block.type, _block_name(block.type),
                      block.flags, block.length, block.address);
    } else {
      display.message(INFO, "    %2u %-17s %5u  %u", block.type, _block_name(block.type),
                      block.flags, block.length);
    }
  }
}

void _display_contents(UpdaterDisplayInterface& display, const ImageCheck& check) {
  if (check.hasDescriptor) {
    const ImageCheck::Descriptor& d = check.descriptor;
    display.message(INFO, "Descriptor: model %s, build %u, version %s, serial number %08X",
                    updater_text::Printable(d.model).c_str(), d.build,
                    updater_text::Printable(d.version).c_str(), d.serialNumber);
  } else {
    display.message(INFO, "Descriptor: none");
  }
  // A generic image takes the device's serial number at install time. A device-specific image
  // either names its device in the descriptor or, with serial number 0, names none.
  if (check.generic) {
    display.message(INFO,
                    "Generic image: the device's serial number is written at %08X and its text "
                    "at %08X",
                    check.serialNumberOffset, check.descriptorOffset);
  } else if (check.descriptor.serialNumber != 0) {
    display.message(INFO, "Device-specific image, for device %08X", check.descriptor.serialNumber);
  } else {
    display.message(INFO, "Device-specific image, for no device: its descriptor names none");
  }
  // The address is printed in both cases; when no block gives it, the line says so.
  if (check.loaderStartGiven) {
    display.message(INFO, "Loader start address: %08X", check.loaderStart);
  } else {
    display.message(INFO, "Loader start address: %08X (no block gives one)", check.loaderStart);
  }
}

void _display_fit(UpdaterDisplayInterface& display, const ImageCheck& check) {
  display.message(INFO, "Serial number: the file %s device %08X",
                  check.serialNumberFits ? "fits" : "does not fit", check.serialNumber);
  if (check.knownModel.empty()) {
    display.message(INFO, "Model: the store knows no model for device %08X", check.serialNumber);
  } else {
    display.message(INFO, "Model: the store knows device %08X as a %s, and the file %s it",
                    check.serialNumber, updater_text::Printable(check.knownModel).c_str(),
                    check.modelFits ? "fits" : "does not fit");
  }
}

void _display_verdict(UpdaterDisplayInterface& display, const ImageCheck& check) {
  const std::string path = updater_text::Printable(check.path);
  // A refusal is printed at ERROR level, and ShowCause adds the cause from the verdict.
  if (check.verdict.Failed()) {
    display.message(ERROR, "%s", updater_text::Printable(check.refusal).c_str());
    ShowCause(display, check.verdict);
  } else if (check.serialNumber != 0) {
    display.message(INFO, "Bird file %s would be accepted for device %08X", path.c_str(),
                    check.serialNumber);
  } else if (check.generic) {
    display.message(INFO, "Bird file %s would be accepted for any device", path.c_str());
  } else {
    display.message(INFO, "Bird file %s would be accepted for device %08X", path.c_str(),
                    check.descriptor.serialNumber);
  }
}

}  // namespace

void _display_image_check(UpdaterDisplayInterface& display, const ImageCheck& check) {
  display.message(INFO, "Checking bird file %s", updater_text::Printable(check.path).c_str());
  // A file that could not be read reports only its name and the verdict.
  if (check.read) {
    display.message(INFO, "Signature: %s, format version 0x%04X",
                    _signature_text(check.signature).c_str(), check.formatVersion);
    display.message(INFO, "Decompressed: %u bytes of payload", check.payloadSize);
    _display_blocks(display, check);
    _display_contents(display, check);
  }
  // Fit needs both conditions; _display_fit names check.serialNumber in every line it prints.
  if (check.fitJudged && check.serialNumber != 0) _display_fit(display, check);
  _display_verdict(display, check);
}
