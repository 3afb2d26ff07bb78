/*
 * Drives a boot ROM's line-based programming protocol over the single transport held in
 * transport_. Commands go out through SendCommand, which consumes their echo through GetEcho when
 * echo_ is on; answers come back through GetLine (lines ended by CR LF) or Response (byte counts
 * that skip leading line ends). Every read passes through ReadByte, which adds the line time that
 * Send and SendCommand pile up in allowanceMs_ and then clears it. Command turns a return code
 * line into aErrNone or aErrParam, and the typed commands build on it, while Write and Read stream
 * uuencoded lines checked by byte sums that are answered with OK or RESEND. Sync comes first, and
 * echo_ must match the ROM's echo setting, since every command read depends on it.
 */
#include "NXPSerial.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log.h"
#include "NXPSerialPort.h"
#include "aTime.h"

// Indexed by the decimal return code. Codes 0 to 19 are named, and index MAX_ERROR (20) holds the
// same "Unknown error" text that GetErrorText gives out of range.
const char* const NXPSerialClass::ERROR_TEXT[MAX_ERROR + 1] = {
    "CMD_SUCCESS",         "INVALID_COMMAND",
    "SRC_ADDR_ERROR",      "DST_ADDR_ERROR",
    "SRC_ADDR_NOT_MAPPED", "DST_ADDR_NOT_MAPPED",
    "COUNT_ERROR",         "INVALID_SECTOR",
    "SECTOR_NOT_BLANK",    "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION",
    "COMPARE_ERROR",       "BUSY",
    "PARAM_ERROR",         "ADDR_ERROR",
    "ADDR_NOT_MAPPED",     "CMD_LOCKED",
    "INVALID_CODE",        "INVALID_BAUD_RATE",
    "INVALID_STOP_BIT",    "CODE_READ_PROTECTION_ENABLED",
    "Unknown error"};

// Sixteen 4 KB sectors up to 0x10000, then fourteen 32 KB sectors up to 0x80000. The closing row
// has size 0: it ends the search in SectorFromAddress and supplies sector 30 for any address past
// the table.
const NXPSerialClass::SectorRow NXPSerialClass::NXP_LPC17XX_sectors[] = {
    {0x00000, 0x1000, 0},  {0x01000, 0x1000, 1},  {0x02000, 0x1000, 2},  {0x03000, 0x1000, 3},
    {0x04000, 0x1000, 4},  {0x05000, 0x1000, 5},  {0x06000, 0x1000, 6},  {0x07000, 0x1000, 7},
    {0x08000, 0x1000, 8},  {0x09000, 0x1000, 9},  {0x0A000, 0x1000, 10}, {0x0B000, 0x1000, 11},
    {0x0C000, 0x1000, 12}, {0x0D000, 0x1000, 13}, {0x0E000, 0x1000, 14}, {0x0F000, 0x1000, 15},
    {0x10000, 0x8000, 16}, {0x18000, 0x8000, 17}, {0x20000, 0x8000, 18}, {0x28000, 0x8000, 19},
    {0x30000, 0x8000, 20}, {0x38000, 0x8000, 21}, {0x40000, 0x8000, 22}, {0x48000, 0x8000, 23},
    {0x50000, 0x8000, 24}, {0x58000, 0x8000, 25}, {0x60000, 0x8000, 26}, {0x68000, 0x8000, 27},
    {0x70000, 0x8000, 28}, {0x78000, 0x8000, 29}, {0xFFFFFFFF, 0, 30}};

namespace {

// Rates that Connect and SetBaudRate may choose, in rising order; BaudIndex relies on that order.
const uint32_t kBaudTable[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// Index of 9600, taken when the asked rate exceeds every entry.
const int kDefaultBaudIndex = 2;
const uint32_t kUnlockCode = 23130;
// Failed or skipped reads that one ordinary answer line may spend in GetLine; each is a read with
// a 1 ms wait.
const uint32_t kAnswerAttempts = 100;
// Read attempts Write allows for the answer to each checksum, twenty times the ordinary budget.
const uint32_t kChecksumAttempts = 2000;
// Leading line ends and early zero bytes that Response drops before it gives up with aErrIO.
const int kMaxSkippedBytes = 16;
const char* const kSendError = "Error Sending command [%s] [%s]\n";
const char* const kWriteSendError = "Write() Error Sending command [%s] [%s]\n";

// Takes the first rate not below the asked one: 100000 gives index 6 (115200), and exactly 9600
// gives index 2. 300000 matches nothing and falls back to 9600.
int BaudIndex(uint32_t baud) {
  for (int i = 0; i < int(sizeof kBaudTable / sizeof kBaudTable[0]); ++i)
    if (kBaudTable[i] >= baud) return i;
  return kDefaultBaudIndex;
}

// Time for n characters and a CR LF at 9 bits each, plus 1 ms.
uint32_t WAIT_TIME_MS(size_t n, uint32_t baud) { return uint32_t((n * 9000 + 18000) / baud + 1); }

// Space-separated two-digit hex for the logs; one holds a separator, two digits and the
// terminator.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char one[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(one, sizeof one, "%s%02X", i ? " " : "", bytes[i]);
    text += one;
  }
  return text;
}

// Shows CR and LF as escapes and blanks out other unprintable bytes, so a received line stays on
// one log line.
std::string Printable(const uint8_t* bytes, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\r')
      text += "\\r";
    else if (bytes[i] == '\n')
      text += "\\n";
    else
      text += std::isprint(bytes[i]) ? char(bytes[i]) : ' ';
  }
  return text;
}

// Copy of a command with its CR LF and other unprintable characters turned to spaces, for the send
// logs.
std::string Spaced(const char* text) {
  std::string copy(text);
  for (char& c : copy)
    if (!std::isprint(static_cast<unsigned char>(c))) c = ' ';
  return copy;
}

// The return code is the whole decimal number that ends the line: a chip that echoes what it
// gets may leave other bytes before it, and "10" is not "0".
bool ReturnCode(const std::string& line, std::string& digits) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
  // Example: "?0\r\n" trims to "?0" and yields "0". "OK\r\n" has no digits and fails, as does a
  // run of more than nine digits.
  if (begin == end || end - begin > 9) return false;
  digits = line.substr(begin, end - begin);
  return true;
}

// Plain byte sum, as the checksum lines carry it. A block of 20 lines of 45 bytes sums to at most
// 900 × 255 = 229500, so it cannot wrap.
uint32_t Sum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

// Six bits to a character, counted up from space, with 0 sent as a backquote instead of a space.
char UuCharacter(uint32_t value) {
  value &= 0x3F;
  return value == 0 ? '`' : char(value + 32);
}

// The length character comes first, then four characters per three bytes, with a short last group
// padded with zero bytes. 45 bytes give 'M' and 60 characters; 10 bytes give '*' and 16.
std::string UuEncode(const uint8_t* data, size_t n) {
  std::string line(1, UuCharacter(uint32_t(n)));
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(i + 1 < n ? data[i + 1] : 0) << 8 |
                           uint32_t(i + 2 < n ? data[i + 2] : 0);
    for (int shift = 18; shift >= 0; shift -= 6) line += UuCharacter(group >> shift);
  }
  return line;
}

// Decodes one line into at most room bytes; the number of bytes decoded.
size_t UuDecode(const char* line, size_t length, uint8_t* destination, size_t room) {
  if (length == 0) return 0;
  // The length character decodes like any other, so a backquote gives 0 and decodes nothing.
  const size_t count = size_t(line[0] - 32) & 0x3F;
  // A line claiming more than the caller has room for decodes nothing. Read's position then stays
  // put, and the block fails its checksum or progress test.
  if (count > room) {
    Log::log(DEBUG_NXPSerial, "Error buffer overrun\n");
    return 0;
  }
  size_t decoded = 0;
  // Each four characters give three bytes, and the last group is cut at count: count 4 reads two
  // groups and keeps four of their six bytes.
  for (size_t at = 1; decoded < count; at += 4) {
    if (at + 4 > length) break;  // the line ended early
    uint32_t group = 0;
    // Masking with 0x3F lets a backquote decode as 0.
    for (size_t c = 0; c < 4; ++c) group = group << 6 | (uint32_t(line[at + c] - 32) & 0x3F);
    for (int b = 0; b < 3 && decoded < count; ++b)
      destination[decoded++] = uint8_t(group >> (16 - 8 * b));
  }
  return decoded;
}

}  // namespace

aErr NXPSerialClass::Connect(const std::string& port, uint32_t baud) {
  // Drops any earlier transport first, so the old port is released before the new one opens.
  transport_.reset();
  const int index = BaudIndex(baud);
  // Example: 57600 stays 57600, and 50000 becomes 57600.
  const uint32_t rate = kBaudTable[index];
  Log::log(DEBUG_NXPSerial, "Creating serial connection: [%s] stream baud:%d(%d)\n", port.c_str(),
           index, int(rate));
  std::unique_ptr<NXPSerialPort> serial;
  const aErr err = NXPSerialPort::Open(port, rate, serial);
  if (err != aErrNone) {
    Log::log(DEBUG_NXPSerial, "Error Creating Serial [%s] ==> %s", port.c_str(),
             aError_GetErrorText(err));
    return err;
  }
  // Attach records the rate actually opened, not the one asked for.
  return Attach(std::move(serial), rate);
}

aErr NXPSerialClass::Attach(std::unique_ptr<NXPSerialTransport> transport, uint32_t baud) {
  // A zero baud would divide by zero in Send's wait.
  if (!transport || baud == 0) return aErrParam;
  transport_ = std::move(transport);
  baud_ = baud;
  // A new line starts with no pending line time and a fresh byte count.
  allowanceMs_ = 0;
  bytesSent_ = 0;
  return aErrNone;
}

aErr NXPSerialClass::Disconnect() {
  // echo_ and baud_ stay as they were. Every I/O call returns aErrParam until Connect or Attach.
  transport_.reset();
  return aErrNone;
}

aErr NXPSerialClass::ReadByte(uint8_t& byte, uint32_t waitMs) {
  if (!transport_) return aErrParam;
  // The first byte of an answer also gets time for the chip, or whatever stands for it, to be
  // scheduled at all. A chip that answers costs nothing more; a silent one fails a little later.
  const uint32_t grace = allowanceMs_ > 0 ? kAnswerGraceMs : 0;
  // The allowance covers every byte sent since the last read, and this one read spends it.
  // Example: after "A 1\r\n" at 9600 (allowance 7 ms), the first read waits 1 + 7 + 500 ms, and
  // the next waits only 1 ms.
  const aErr err = transport_->read(byte, waitMs + allowanceMs_ + grace);
  allowanceMs_ = 0;
  return err;
}

aErr NXPSerialClass::Send(const char* text, size_t length, bool readEcho) {
  if (!transport_) return aErrParam;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  Log::log(DEBUG_NXPSerial_SR, "Sending:[%s] [%s]\n", Hex(bytes, length).c_str(),
           Printable(bytes, length).c_str());
  const aErr err = transport_->write(bytes, length);
  // Counted whether or not the write succeeded.
  bytesSent_ += length;
  // The next read waits for these characters to cross the line as well.
  const int wait = int((length + 2) * 9.0 / baud_ * 1000 + 1);
  Log::log(DEBUG_NXPSerial_E, "Send() wait %dms\n", wait);
  // Example: one character at 9600 adds 3 × 9 / 9600 × 1000 + 1 ≈ 3.8, truncated to 3 ms.
  allowanceMs_ += uint32_t(wait);
  if (err != aErrNone)
    Log::log(DEBUG_NXPSerial, "Error Test_Serial_Send() [%s]\n", aError_GetErrorText(err));
  // Only the first length − 1 echoed bytes are matched. How the echo went is not reported, so a
  // missing echo leaves Send's result unchanged.
  if (err == aErrNone && readEcho && length > 0) {
    size_t matched = 0;
    GetEcho(text, length - 1, matched);
  }
  return err;
}

aErr NXPSerialClass::SendCommand(const char* command) {
  if (!transport_) return aErrParam;
  const size_t length = std::strlen(command);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(command);
  Log::log(DEBUG_NXPSerial_SR, "Sending:[%s] [%s]\n", Hex(bytes, length).c_str(),
           Spaced(command).c_str());
  const aErr err = transport_->write(bytes, length);
  bytesSent_ += length;
  // Example: "P 0 15\r\n" is 8 bytes, and at 9600 that is (72000 + 18000) / 9600 + 1 = 10 ms.
  allowanceMs_ += WAIT_TIME_MS(length, baud_);
  if (err != aErrNone) {
    Log::log(DEBUG_NXPSerial, "Error Test_Serial_Send() [%s]\n", aError_GetErrorText(err));
    Log::log(DEBUG_NXPSerial, "Error Write Serial [%s]\n", aError_GetErrorText(err));
    return err;
  }
  // echo_ must mirror the ROM's setting. If it is wrongly on, the answer's bytes are eaten here as
  // foreign bytes; if it is wrongly off, the echoed command is read as the answer line.
  if (echo_) {
    // The echo of the final LF stays in the stream; the next line read skips it.
    size_t matched = 0;
    GetEcho(command, length - 1, matched);
    // A short echo is only logged; the command's own answer decides success.
    if (matched != length - 1)
      Log::log(DEBUG_NXPSerial, "Error SendCommand() bad echo [%d!=%d]\n", int(matched),
               int(length));
  }
  return err;
}

aErr NXPSerialClass::GetEcho(const char* expected, size_t n, size_t& matched) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(expected);
  Log::log(DEBUG_NXPSerial_E, "GetEcho([%s] %d, ...)\n", Hex(bytes, n).c_str(), int(n));
  Log::log(DEBUG_NXPSerial_E, "recv Echo:[");
  // Failed reads and foreign bytes share one budget, so a chattering line can't hold us.
  int budget = 100;
  aErr err = aErrNone;
  matched = 0;
  while (matched < n && budget > 0) {
    uint8_t byte = 0;
    // Each read waits 1 ms (plus any pending allowance on the first), so a silent line gives up
    // after 100 reads.
    err = ReadByte(byte, 1);
    if (err != aErrNone) {
      --budget;
      Log::log(DEBUG_NXPSerial_E, ".");
    } else if (byte == bytes[matched]) {
      Log::log(DEBUG_NXPSerial_E, " %02X", byte);
      ++matched;
    } else {
      --budget;
      Log::log(DEBUG_NXPSerial_E, " %.2X!=%.2X", byte, bytes[matched]);
    }
  }
  Log::log(DEBUG_NXPSerial_E, "]\n");
  // Returns only the last read's result; matched alone tells whether the echo was complete.
  return err;
}

aErr NXPSerialClass::GetLine(char* buffer, size_t size, size_t& length, uint32_t attempts) {
  static const char terminator[] = "\r\n";
  size_t count = 0;
  size_t matched = 0;
  aErr err = aErrNotReady;
  // Stops at CR LF, when only the terminator's byte of room is left, or when attempts run out.
  while (count + 1 < size && matched < 2 && attempts > 0) {
    uint8_t byte = 0;
    err = ReadByte(byte, 1);
    if (err != aErrNone) {
      --attempts;
      Log::log(DEBUG_NXPSerial_E, ".");
      continue;
    }
    // A line end left over from an echo or an earlier line is dropped at the start, costing an
    // attempt.
    if (count == 0 && byte == '\n') {
      --attempts;
      Log::log(DEBUG_NXPSerial_E, ",");
      continue;
    }
    buffer[count++] = char(byte);
    // Tracks how much of CR LF was just seen. In "\r\r\n" the second CR restarts the match at 1,
    // so the line still ends there; any other byte resets the match to 0.
    matched = byte == uint8_t(terminator[matched]) ? matched + 1 : byte == '\r' ? 1 : 0;
  }
  buffer[count] = '\0';
  length = count;
  const bool terminated = matched == 2;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
  Log::log(DEBUG_NXPSerial_SR, "GetLine() Received: [%s] [%s] %d %s [%s]\n",
           Hex(bytes, count).c_str(), Printable(bytes, count).c_str(), int(count),
           terminated ? "term" : "non-term", aError_GetErrorText(err));
  if (terminated) return aErrNone;
  // A full buffer without a line end is no line either.
  return err == aErrNone ? aErrOverrun : err;
}

aErr NXPSerialClass::Response(char* buffer, size_t size, size_t& length, const char* expected,
                              size_t expectedLength) {
  // Without expected text, the buffer's room is the limit; with it, expectedLength is capped by
  // the room. Sync's 14 for "Synchronized\r\n" in 64 bytes reads 14.
  const size_t wanted = std::min(expected ? expectedLength : size - 1, size - 1);
  // Each byte may take the expected text's whole line time plus 20 ms: 14 bytes at 9600 give
  // (126000 + 18000) / 9600 + 1 + 20 = 36 ms.
  const uint32_t wait = WAIT_TIME_MS(expectedLength, baud_) + 20;
  Log::log(DEBUG_NXPSerial_E, "Response() wait for serial [%d bytes, %d, %d ms]\n",
           int(expectedLength), int(baud_), int(wait));
  size_t count = 0;
  int skipped = 0;
  aErr err = aErrNone;
  while (count < wanted) {
    uint8_t byte = 0;
    err = ReadByte(byte, wait);
    // A timeout ends the read and is returned, with whatever arrived so far left in the buffer.
    if (err != aErrNone) {
      Log::log(DEBUG_NXPSerial_E, ".");
      break;
    }
    const bool leadingLine = count == 0 && (byte == '\n' || byte == '\r');
    // Zero bytes are dropped only in the first three positions, and CR or LF only before the first
    // kept byte, which is where an echo's leftover LF lands.
    if (leadingLine || (count < 3 && byte == 0)) {
      Log::log(DEBUG_NXPSerial_E, byte == '\n'   ? "Response ignoring leading \\n\n"
                                  : byte == '\r' ? "Response ignoring leading \\r\n"
                                                 : "Response ignoring leading 0 byte\n");
      if (++skipped > kMaxSkippedBytes) {
        err = aErrIO;
        break;
      }
      continue;
    }
    // A mismatch is only logged; callers compare the buffer themselves where it matters.
    if (expected && byte != uint8_t(expected[count]))
      Log::log(
          DEBUG_NXPSerial_E,
          "Error Test_Serial_Response() Expected byte %d does not match [[%02X] %c != %c [%02X]]\n",
          int(count), byte, byte, expected[count], uint8_t(expected[count]));
    buffer[count++] = char(byte);
    // Stops after CR LF even when fewer bytes than wanted came, so a short answer does not wait
    // out a timeout.
    if (count >= 2 && buffer[count - 2] == '\r' && byte == '\n') break;
  }
  buffer[count] = '\0';
  length = count;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
  Log::log(DEBUG_NXPSerial_SR, "Response: [%s] [%s]\n", Hex(bytes, count).c_str(),
           Printable(bytes, count).c_str());
  return err;
}

aErr NXPSerialClass::Sync() {
  static const char synchronized[] = "Synchronized\r\n";
  static const char ok[] = "OK\r\n";
  char buffer[64];
  size_t length = 0;
  Send("?", 1, false);
  aErr err = Response(buffer, sizeof buffer, length, synchronized, 14);
  // Only a failed read leads to the already-synchronised test. A complete but wrong answer is
  // logged, and the handshake goes on.
  if (err != aErrNone) {
    Log::log(DEBUG_NXPSerial,
             "Did not receive correct response to opening sync command: [%s]. Response: [%s]\n",
             synchronized, buffer);
    if (!AlreadySynchronised(buffer, length)) return err;
    // A fresh handshake leaves the echo on; so does this one, whatever an earlier run set.
    return echo_ ? aErrNone : SetEcho(true);
  }
  if (std::strncmp(buffer, synchronized, 14) != 0)
    Log::log(DEBUG_NXPSerial, "Did not receive correct response [%s]\n", buffer);
  Send(synchronized, 14, false);
  // The echo of the 14 bytes is read only up to the CR (13 bytes). The next Response drops the
  // leftover LF and reads "OK\r\n".
  Response(buffer, sizeof buffer, length, synchronized, 13);
  buffer[0] = '\0';
  Response(buffer, sizeof buffer, length, ok, 4);
  if (std::strncmp(buffer, "OK", 2) != 0)
    Log::log(DEBUG_NXPSerial, "Did not receive correct response [%s] != [%s]\n", buffer, ok);
  char crystal[16];
  // 14.7456 MHz gives 14745.6 + 0.5, truncated to 14746 kHz and sent as "14746\r\n", 7 bytes.
  const int kHz = int(CRYSTAL_DEFAULT * 1000.0f + 0.5f);
  const int crystalLength = std::snprintf(crystal, sizeof crystal, "%d\r\n", kHz);
  Send(crystal, size_t(crystalLength), false);
  // Reads the 6-byte echo up to the CR, leaving the LF for the next Response to drop.
  Response(buffer, sizeof buffer, length, crystal, size_t(crystalLength - 1));
  // Only this last answer decides the result; the earlier Responses in the handshake are logged or
  // ignored.
  err = Response(buffer, sizeof buffer, length, ok, 4);
  // Whatever answered must have ended the exchange as a boot ROM does.
  if (err == aErrNone && std::strncmp(buffer, "OK", 2) != 0) {
    Log::log(DEBUG_NXPSerial, "Did not receive correct response [%s] != [%s]\n", buffer, ok);
    return aErrIO;
  }
  return err;
}

// A synchronised ROM reads the "?" as the first character of a command line: it echoes it
// when its echo is on, and once the line ends it answers with a return code (INVALID_COMMAND).
// A line that answers nothing, or anything else, is no synchronised ROM.
bool NXPSerialClass::AlreadySynchronised(const char* answer, size_t length) {
  // An empty answer means a ROM with echo off, and exactly "?" means one with echo on; anything
  // else ends the test.
  const bool echoed = length == 1 && answer[0] == '?';
  if (length != 0 && !echoed) return false;
  // Ends the pending command line so that the ROM answers it.
  Send("\r\n", 2, false);
  char line[64];
  size_t lineLength = 0;
  std::string code;
  // With the echo on, the line end comes back before the return code.
  for (int lines = 0; lines < 2; ++lines) {
    if (GetLine(line, sizeof line, lineLength, kAnswerAttempts) != aErrNone) return false;
    if (ReturnCode(line, code)) {
      // echo_ follows whether the "?" came back, so later commands read their echoes correctly.
      echo_ = echoed;
      Log::log(DEBUG_NXPSerial, "Device already synchronised, echo %s\n", echoed ? "on" : "off");
      return true;
    }
  }
  return false;
}

aErr NXPSerialClass::Command(const char* command, uint32_t attempts, const char* sendError,
                             std::string& code) {
  aErr err = SendCommand(command);
  if (err != aErrNone) {
    Log::log(DEBUG_NXPSerial, sendError, Spaced(command).c_str(), aError_GetErrorText(err));
    return err;
  }
  char line[1024];
  size_t length = 0;
  err = GetLine(line, sizeof line, length, attempts);
  // The raw line goes into code first, so after a failed read or a line without digits the caller
  // still logs what arrived.
  code = line;
  if (err != aErrNone) return err;
  if (!ReturnCode(line, code)) return aErrParam;
  // Example: "0\r\n" gives aErrNone. "9\r\n" (SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION) gives
  // aErrParam.
  return std::strtol(code.c_str(), nullptr, 10) == 0 ? aErrNone : aErrParam;
}

aErr NXPSerialClass::CheckedCommand(const char* command, uint32_t attempts) {
  std::string code;
  const aErr err = Command(command, attempts, kSendError, code);
  // Only aErrParam is named here; read errors pass through without a log line.
  if (err == aErrParam)
    Log::log(DEBUG_NXPSerial, "Error response ==>[%s]\n", GetErrorText(code.c_str()));
  return err;
}

aErr NXPSerialClass::SetEcho(bool on) {
  Log::log(DEBUG_NXPSerial, "Setting device echo %d\n", on ? 1 : 0);
  char command[16];
  std::snprintf(command, sizeof command, "A %d\r\n", on ? 1 : 0);
  std::string code;
  // SendCommand reads this command's echo under the current echo_, so echo_ changes only after the
  // ROM accepts the command with code 0.
  const aErr err = Command(command, kAnswerAttempts, kSendError, code);
  if (err != aErrNone) return err;
  echo_ = on;
  return aErrNone;
}

aErr NXPSerialClass::Unlock() {
  char command[32];
  std::snprintf(command, sizeof command, "U %d\r\n", int(kUnlockCode));
  std::string code;
  // A nonzero code comes back as aErrParam, without its name logged.
  return Command(command, kAnswerAttempts, kSendError, code);
}

aErr NXPSerialClass::Prepare(int first, int last) {
  // Reversed ranges are refused before anything is sent; sector numbers are not checked against
  // the table.
  if (last < first) return aErrParam;
  char command[48];
  std::snprintf(command, sizeof command, "P %d %d\r\n", first, last);
  return CheckedCommand(command, kAnswerAttempts);
}

aErr NXPSerialClass::Erase(int first, int last) {
  if (last < first) return aErrParam;
  char command[48];
  std::snprintf(command, sizeof command, "E %d %d\r\n", first, last);
  // The answer comes only when every sector is erased.
  const int64_t sectors = std::min<int64_t>(int64_t(last) - first + 1, 30);
  // Attempts stand in for the wait: erasing sectors 0 to 29 allows 1000 + 150 × 30 = 5500 reads.
  // The count is capped at 30, the number of sectors the table holds.
  return CheckedCommand(command, ERASE_MARGIN_MS + ERASE_MS_PER_SECTOR * uint32_t(sectors));
}

aErr NXPSerialClass::CopyToFlash(uint32_t flashAddress, uint32_t ramAddress, uint32_t length) {
  // Only the four sizes CopyLength produces pass, and the flash address must sit on a 256-byte
  // boundary; the RAM address is passed as given.
  const bool lengthOk = length == 256 || length == 512 || length == 1024 || length == 4096;
  if (flashAddress % 256 != 0 || !lengthOk) return aErrParam;
  char command[64];
  std::snprintf(command, sizeof command, "C %d %d %d\r\n", int(flashAddress), int(ramAddress),
                int(length));
  return CheckedCommand(command, kAnswerAttempts);
}

aErr NXPSerialClass::ExecuteFrom(uint32_t address) {
  char command[32];
  std::snprintf(command, sizeof command, "G %d T\r\n", int(address));
  // No return code line is read after this command; only a failed send is reported.
  const aErr err = SendCommand(command);
  if (err != aErrNone)
    Log::log(DEBUG_NXPSerial, kSendError, Spaced(command).c_str(), aError_GetErrorText(err));
  return err;
}

aErr NXPSerialClass::SetBaudRate(uint32_t baud) {
  // Rates above 230400 are refused here instead of falling back to 9600 as BaudIndex would.
  if (!transport_ || baud > kBaudTable[sizeof kBaudTable / sizeof kBaudTable[0] - 1])
    return aErrParam;
  const uint32_t rate = kBaudTable[BaudIndex(baud)];
  // Asking for the current table rate sends nothing.
  if (rate == baud_) return aErrNone;
  char command[32];
  std::snprintf(command, sizeof command, "B %d %d\r\n", int(rate), 1);
  std::string code;
  aErr err = Command(command, kAnswerAttempts, kSendError, code);
  if (err != aErrNone) return err;
  // The chip answered at the old rate and listens at the new one from now on.
  err = transport_->setBaudRate(rate);
  if (err != aErrNone) {
    Log::log(DEBUG_NXPSerial, "Error Test_Serial_Send() [%s]\n", aError_GetErrorText(err));
    return err;
  }
  baud_ = rate;
  return aErrNone;
}

aErr NXPSerialClass::ReadNumberLine(std::string& line) {
  char buffer[32];
  size_t length = 0;
  const aErr err = GetLine(buffer, sizeof buffer, length, kAnswerAttempts);
  line = buffer;
  if (err != aErrNone) return err;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex or leading-zero octal, and a line that starts with no number is
  // aErrIO. The text is kept in line for the caller to parse again.
  std::strtoll(buffer, &end, 0);
  return end != buffer ? aErrNone : aErrIO;
}

aErr NXPSerialClass::GetBootLoaderVersion(uint8_t& first, uint8_t& second) {
  std::string code, one, two;
  // Two number lines follow the return code, stored in the order received and each cut to 8 bits.
  aErr err = Command("K\r\n", kAnswerAttempts, kSendError, code);
  if (err == aErrNone) err = ReadNumberLine(one);
  if (err == aErrNone) err = ReadNumberLine(two);
  if (err != aErrNone) return err;
  first = uint8_t(std::strtol(one.c_str(), nullptr, 0));
  second = uint8_t(std::strtol(two.c_str(), nullptr, 0));
  Log::log(DEBUG_NXPSerial, "Device responded with version: %d.%d\n", first, second);
  return aErrNone;
}

aErr NXPSerialClass::GetPartNumber(int64_t& part) {
  std::string code, line;
  aErr err = Command("J\r\n", kAnswerAttempts, kSendError, code);
  if (err == aErrNone) err = ReadNumberLine(line);
  if (err != aErrNone) return err;
  part = std::strtoll(line.c_str(), nullptr, 0);
  Log::log(DEBUG_NXPSerial, "Device responded with part number: %lld\n",
           static_cast<long long>(part));
  return aErrNone;
}

aErr NXPSerialClass::GetDeviceID() {
  std::string code;
  aErr err = Command("N\r\n", kAnswerAttempts, kSendError, code);
  std::array<uint32_t, 4> words{};
  // Four number lines follow the return code, each parsed with base 0 and cut to 32 bits; a failed
  // read ends the loop.
  for (size_t i = 0; i < words.size() && err == aErrNone; ++i) {
    std::string line;
    err = ReadNumberLine(line);
    words[i] = uint32_t(std::strtoul(line.c_str(), nullptr, 0));
  }
  // Only a complete answer becomes the serial number: a fingerprint is all four words or none.
  if (err == aErrNone) serialNumber_ = words;
  return err;
}

aErr NXPSerialClass::Write(uint32_t ramAddress, uint32_t count, const uint8_t* data) {
  // count must be a nonzero multiple of 4.
  if (count == 0 || count % 4 != 0 || !data) return aErrParam;
  char command[48];
  std::snprintf(command, sizeof command, "W %d %d\r\n", int(ramAddress), int(count));
  std::string code;
  aErr err = Command(command, kAnswerAttempts, kWriteSendError, code);
  if (err == aErrParam)
    Log::log(DEBUG_NXPSerial_SR, "Write() Error response ==>[%s]\n", GetErrorText(code.c_str()));
  if (err != aErrNone) return err;

  uint32_t position = 0, acknowledged = 0;
  int lines = 0;
  // One retry budget serves the whole transfer: the third RESEND fails it, since --retries then
  // reaches 0.
  int retries = MAX_READ_RETRY;
  while (position < count && err == aErrNone) {
    const uint32_t take = std::min<uint32_t>(MAX_BYTES_PER_LINE, count - position);
    const std::string line = UuEncode(data + position, take);
    // Each line goes out as text and then CR LF; with echo on, Send reads back each echo.
    err = Send(line.c_str(), line.size(), echo_);
    if (err == aErrNone) err = Send("\r\n", 2, echo_);
    if (err != aErrNone) break;
    position += take;
    ++lines;
    // A checksum follows every 20 lines and the last line. Example: 1000 bytes send 20 lines (900
    // bytes) and a checksum, then lines of 45, 45 and 10 bytes and a second checksum.
    if (lines < LINES_PER_CHECKSUM && position < count) continue;
    lines = 0;

    // Sums only the bytes since the last OK, which is the block being checked.
    const uint32_t sum = Sum(data + acknowledged, position - acknowledged);
    Log::log(DEBUG_NXPSerial_E, "Write() Checksum: %08X (%d)\n", sum, int(sum));
    char checksum[16];
    const int checksumLength = std::snprintf(checksum, sizeof checksum, "%d\r\n", int(sum));
    err = Send(checksum, size_t(checksumLength), echo_);
    if (err != aErrNone) break;
    char answer[1024];
    size_t length = 0;
    const uint64_t start = aTime_GetMSTicks();
    // Its result is not checked. The comparisons below judge whatever text arrived, and anything
    // but OK or RESEND ends the transfer with aErrIO.
    GetLine(answer, sizeof answer, length, kChecksumAttempts);
    Log::log(DEBUG_NXPSerial_E, "Write() waited for checksum %d ms\n",
             int(aTime_GetMSTicks() - start));
    if (std::strcmp(answer, "OK\r\n") == 0) {
      acknowledged = position;
      Log::log(DEBUG_NXPSerial_E, "Write() valid transfer of %d of %d (%.0f%%) bytes\n",
               int(position), int(count), 100.0 * position / count);
    } else if (std::strcmp(answer, "RESEND\r\n") == 0) {
      if (--retries > 0) {
        // Rewinds to the last acknowledged byte, so the whole block goes again.
        position = acknowledged;
      } else {
        Log::log(DEBUG_NXPSerial, "Write() exceeded retries\n");
        err = aErrTimeout;
      }
    } else {
      Log::log(DEBUG_NXPSerial, "Write() unexpected response [%s]\n", answer);
      err = aErrIO;
    }
  }
  return err;
}

aErr NXPSerialClass::Read(uint32_t address, uint32_t count, uint8_t* destination) {
  if (count == 0 || count % 4 != 0 || !destination) return aErrParam;
  char command[48];
  std::snprintf(command, sizeof command, "R %d %d\r\n", int(address), int(count));
  // A nonzero code means no data follows, so the read ends at once.
  aErr err = CheckedCommand(command, kAnswerAttempts);
  if (err != aErrNone) return err;

  uint32_t position = 0, acknowledged = 0;
  int lines = 0;
  int retries = MAX_READ_RETRY;
  char line[1024];
  size_t length = 0;
  while (position < count) {
    err = GetLine(line, sizeof line, length, kAnswerAttempts);
    if (err != aErrNone) return err;
    // GetLine succeeded, so the line ends in CR LF and length − 2 covers the uuencoded text. Each
    // line adds at most the bytes still missing.
    position += uint32_t(UuDecode(line, length - 2, destination + position, count - position));
    if (++lines < LINES_PER_CHECKSUM && position < count) continue;
    lines = 0;

    err = GetLine(line, sizeof line, length, kAnswerAttempts);
    if (err != aErrNone) return err;
    // The expected sum covers only this block, from the last acknowledged byte.
    const uint32_t expected = Sum(destination + acknowledged, position - acknowledged);
    char* end = nullptr;
    const unsigned long received = std::strtoul(line, &end, 10);
    char echoed[16];
    size_t echoedLength = 0;
    // A group that brought no byte is refused like a wrong sum: acknowledged, a chip (or
    // anything posing as one) could keep the read going forever on lines that carry nothing.
    if (end != line && received == expected && position > acknowledged) {
      // After the last block the whole echo "OK\r\n" is read. Mid-transfer it is read only up to
      // the CR, since the next GetLine drops the LF.
      Send("OK\r\n", 4, false);
      // Without echo the chip's next bytes are already data, not an echo to skip.
      if (echo_) Response(echoed, sizeof echoed, echoedLength, "OK\r\n", position >= count ? 4 : 3);
      acknowledged = position;
      Log::log(DEBUG_NXPSerial_E, "valid receipt of %d of %d (%.0f%%) bytes\n", int(position),
               int(count), 100.0 * position / count);
    } else if (--retries > 0) {
      Send("RESEND\r\n", 8, false);
      if (echo_) Response(echoed, sizeof echoed, echoedLength, "RESEND\r\n", 7);
      // The block arrives again from its start and overwrites the same part of destination.
      position = acknowledged;
    } else {
      Log::log(DEBUG_NXPSerial, "Read() exceeded retries\n");
      return aErrTimeout;
    }
  }
  return aErrNone;
}

aErr NXPSerialClass::FlashPiece(uint32_t flashAddress, const uint8_t* data, uint32_t length) {
  if (!data || length == 0 || length > MAX_PIECE) return aErrParam;
  // The copy length is rounded up: everything copied beyond the piece must be erased flash, not
  // whatever the previous piece left in RAM. That also pads a ragged image to whole words.
  const uint32_t copyLength = CopyLength(length);
  std::vector<uint8_t> staged(copyLength, 0xFF);
  std::copy(data, data + length, staged.begin());
  // Write to RAM, prepare, copy, in that order; a failure at any step returns before the next one.
  aErr err = Write(WRITE_ADDRESS, copyLength, staged.data());
  if (err != aErrNone) {
    Log::log(DEBUG_Updater, "\t Write to RAM failed\n");
    return err;
  }
  // Example: 512 bytes at 0x0FF00 end at 0x100FF, so sectors 15 and 16 are prepared, while 4096
  // bytes at 0x0F000 touch only sector 15.
  const uint32_t first = SectorFromAddress(flashAddress);
  const uint32_t last = SectorFromAddress(flashAddress + copyLength - 1);
  Log::log(DEBUG_Updater, "\t Prepare to copy to sector(s) %d to %d\n", int(first), int(last));
  err = Prepare(int(first), int(last));
  if (err != aErrNone) {
    Log::log(DEBUG_Updater, "\t Prepare failed\n");
    return err;
  }
  Log::log(DEBUG_Updater, "\t Copy %d bytes from %08X to %08X\n", int(copyLength), WRITE_ADDRESS,
           flashAddress);
  err = CopyToFlash(flashAddress, WRITE_ADDRESS, copyLength);
  if (err != aErrNone) Log::log(DEBUG_Updater, "\t Transfer to flash failed\n");
  return err;
}

uint32_t NXPSerialClass::SectorFromAddress(uint32_t address) {
  const SectorRow* row = NXP_LPC17XX_sectors;
  // Walks rows until the size-0 row: 0x12345 falls in 0x10000–0x17FFF and gives 16, and 0x80000 or
  // beyond reaches the end row and gives 30.
  for (; row->size != 0; ++row)
    if (address >= row->start && address < row->start + row->size) return row->sector;
  return row->sector;
}

uint32_t NXPSerialClass::CopyLength(uint32_t n) {
  // Smallest copy size that holds n: 300 gives 512, 4096 gives 4096 and 0 gives 256. Above 4096, n
  // comes back unchanged, and CopyToFlash refuses it.
  for (uint32_t length : {256u, 512u, 1024u, 4096u})
    if (n <= length) return length;
  Log::log(DEBUG_NXPSerial, "Copy length is too large. %d > 4096.\n", int(n));
  return n;
}

const char* NXPSerialClass::GetErrorText(const char* line) {
  const long code = std::strtol(line, nullptr, 0);
  // Example: "8" gives SECTOR_NOT_BLANK, and a negative code or one above 20 gives "Unknown
  // error".
  return code >= 0 && code <= MAX_ERROR ? ERROR_TEXT[code] : "Unknown error";
}
