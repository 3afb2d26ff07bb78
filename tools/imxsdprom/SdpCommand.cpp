/*
 * Decodes the ROM's fixed 16-byte commands from wire bytes and renders them as one-line text for
 * logs.
 */
#include "SdpCommand.h"

#include <cstdio>

namespace imxsdprom {

namespace {

uint32_t bigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  // Most significant byte first: {0x04, 0x04} gives 0x0404, the WRITE_FILE type.
  for (int i = 0; i < count; i++) value = (value << 8) | bytes[i];
  return value;
}

const char* typeName(uint16_t type) {
  switch (type) {
    case kReadRegister: return "READ_REGISTER";
    case kWriteRegister: return "WRITE_REGISTER";
    case kWriteFile: return "WRITE_FILE";
    case kErrorStatus: return "ERROR_STATUS";
    case kDcdWrite: return "DCD_WRITE";
    case kJumpAddress: return "JUMP_ADDRESS";
    case kSkipDcdHeader: return "SKIP_DCD_HEADER";
    default: return "UNKNOWN";
  }
}

}  // namespace

// Reads bytes 0 to 14 (type, address, format, count, data) and ignores byte 15; the caller must
// supply at least 15 readable bytes.
Command Command::parse(const uint8_t* bytes) {
  Command command;
  command.type = static_cast<uint16_t>(bigEndian(bytes, 2));
  command.address = bigEndian(bytes + 2, 4);
  command.format = bytes[6];
  command.count = bigEndian(bytes + 7, 4);
  command.data = bigEndian(bytes + 11, 4);
  return command;
}

std::string Command::describe() const {
  char text[128];
  std::snprintf(text, sizeof text, "%s address=0x%08X format=0x%02X count=%u data=0x%X",
                typeName(type), address, format, count, data);
  return text;
}

}  // namespace imxsdprom
