#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace imxsdprom {

constexpr size_t kCommandBytes = 16;

// Command types of the Serial Download Protocol.
enum CommandType : uint16_t {
  kReadRegister = 0x0101,
  kWriteRegister = 0x0202,
  kWriteFile = 0x0404,
  kErrorStatus = 0x0505,
  kDcdWrite = 0x0A0A,
  kJumpAddress = 0x0B0B,
  kSkipDcdHeader = 0x0C0C,
};

// Words the ROM answers with.
constexpr uint32_t kHabOpen = 0x56787856;    // security mode: unsigned images run
constexpr uint32_t kHabClosed = 0x12343412;  // security mode: only signed images run
constexpr uint32_t kWriteComplete = 0x128A8A12;
constexpr uint32_t kFileComplete = 0x88888888;
constexpr uint32_t kAcknowledge = 0xF0F0F0F0;
constexpr uint32_t kSkipDcdDone = 0x900DD009;
constexpr uint32_t kFailure = 0x33333333;

// The association (ping) a serial host may send first; the ROM echoes it.
constexpr uint8_t kAssociation[4] = {0x23, 0x45, 0x45, 0x23};

// One 16-byte command; multi-byte fields are big-endian on the wire.
struct Command {
  uint16_t type = 0;
  uint32_t address = 0;
  uint8_t format = 0;
  uint32_t count = 0;
  uint32_t data = 0;

  static Command parse(const uint8_t* bytes);
  // "WRITE_FILE address=0x20000400 format=0x20 count=9000 data=0x0"
  std::string describe() const;
};

}  // namespace imxsdprom
