#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "NXPSerialTransport.h"
#include "aError.h"

// Client of the LPC17xx boot ROM's serial in-system-programming protocol: single-letter
// commands with decimal arguments, a decimal return code after each, data as uuencoded lines
// with a checksum every 20 lines. All protocol logic is here; the bytes go through a
// NXPSerialTransport (a serial port after Connect). Every wait is bounded.
class NXPSerialClass {
 public:
  static constexpr int MAX_BYTES_PER_LINE = 45;
  static constexpr int LINES_PER_CHECKSUM = 20;
  static constexpr int MAX_READ_RETRY = 3;
  static constexpr float CRYSTAL_DEFAULT = 14.7456f;  // MHz
  static constexpr uint32_t WRITE_ADDRESS = 0x10001000;
  static constexpr int MAX_ERROR = 20;
  // The boot ROM answers "E" only once the sectors are erased, about 100 ms each.
  static constexpr uint32_t ERASE_MS_PER_SECTOR = 150;
  static constexpr uint32_t ERASE_MARGIN_MS = 1000;
  static constexpr uint32_t MAX_PIECE = 4096;

  static const char* const ERROR_TEXT[MAX_ERROR + 1];

  struct SectorRow {
    uint32_t start;
    uint32_t size;
    uint32_t sector;
  };
  static const SectorRow NXP_LPC17XX_sectors[];

  NXPSerialClass() = default;
  ~NXPSerialClass() = default;
  NXPSerialClass(const NXPSerialClass&) = delete;
  NXPSerialClass& operator=(const NXPSerialClass&) = delete;

  // Opens the serial port at the smallest rate of the table that is >= baud (9600 above
  // 230400). The port's own errors pass through.
  aErr Connect(const std::string& port, uint32_t baud);
  // Talks over another transport, whose line runs at baud.
  aErr Attach(std::unique_ptr<NXPSerialTransport> transport, uint32_t baud);
  aErr Disconnect();

  // The handshake with a boot ROM fresh from reset. A ROM that an earlier run or step already
  // synchronised is taken as it is (its echo turned back on): either way the ROM then takes
  // commands and echoes them, as after a fresh handshake.
  aErr Sync();
  aErr SetEcho(bool on);
  aErr Unlock();
  aErr Prepare(int first, int last);
  aErr Erase(int first, int last);
  aErr CopyToFlash(uint32_t flashAddress, uint32_t ramAddress, uint32_t length);
  aErr ExecuteFrom(uint32_t address);
  // Switches the chip and then the local port to the rate (chosen as Connect chooses, rates
  // above 230400 refused): no byte is ever sent at a rate the chip is not using.
  aErr SetBaudRate(uint32_t baud);
  aErr GetBootLoaderVersion(uint8_t& first, uint8_t& second);
  aErr GetPartNumber(int64_t& part);
  aErr GetDeviceID();
  aErr Write(uint32_t ramAddress, uint32_t count, const uint8_t* data);
  aErr Read(uint32_t address, uint32_t count, uint8_t* destination);
  // One piece (1 to 4096 bytes) of a flash image into flash: staged at WRITE_ADDRESS, filled
  // with 0xFF up to the copy length so that no stale RAM reaches the flash, then prepared and
  // copied. The flash address must be a multiple of 256; the sectors must have been erased.
  aErr FlashPiece(uint32_t flashAddress, const uint8_t* data, uint32_t length);

  static uint32_t SectorFromAddress(uint32_t address);
  static uint32_t CopyLength(uint32_t n);
  static const char* GetErrorText(const char* line);

  // The four words of the last GetDeviceID, in the order received.
  const std::array<uint32_t, 4>& DeviceSerialNumber() const { return serialNumber_; }
  bool Echo() const { return echo_; }
  uint32_t Baud() const { return baud_; }
  // Bytes written to the transport since it was attached.
  uint64_t BytesSent() const { return bytesSent_; }

 private:
  aErr Send(const char* text, size_t length, bool readEcho);
  aErr SendCommand(const char* command);
  aErr GetEcho(const char* expected, size_t n, size_t& matched);
  aErr GetLine(char* buffer, size_t size, size_t& length, uint32_t attempts);
  aErr Response(char* buffer, size_t size, size_t& length, const char* expected,
                size_t expectedLength);
  aErr ReadByte(uint8_t& byte, uint32_t waitMs);
  // Sends the command and reads its return code line: aErrNone only for code 0, aErrParam for
  // any other code, the read's error when no line came. The code's digits (or the line) are left
  // in `code` for the caller's message.
  aErr Command(const char* command, uint32_t attempts, const char* sendError, std::string& code);
  // Command, logging the code's name when it is not 0.
  aErr CheckedCommand(const char* command, uint32_t attempts);
  aErr ReadNumberLine(std::string& line);
  // After a "?" that drew no "Synchronized": whether the ROM already takes commands.
  bool AlreadySynchronised(const char* answer, size_t length);

  std::unique_ptr<NXPSerialTransport> transport_;
  bool echo_ = true;
  uint32_t baud_ = 0;
  uint64_t bytesSent_ = 0;
  std::array<uint32_t, 4> serialNumber_{};
  // Time the bytes sent since the last read still need on the line; the next read waits for it.
  uint32_t allowanceMs_ = 0;
  static constexpr uint32_t kAnswerGraceMs = 500;
};
