/*
 * Emulates the LPC ISP boot loader as a text protocol. byteIn runs the autobaud '?' and the
 * Synchronized and crystal handshake, then gathers CRLF lines for command, which parses the
 * arguments and lets execute carry them out. Write and read commands move uuencoded data in blocks
 * of up to 20 lines, each closed by a decimal checksum and an OK or RESEND. Replies are queued
 * with due times by send: the caller feeds bytes through receive and collects output with takeDue
 * once nextDue says it is due.
 */
#include "IspRom.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "Uucode.h"

namespace lpcisprom {

namespace {

enum Code {
  kSuccess = 0,
  kInvalidCommand = 1,
  kSrcAddrError = 2,
  kDstAddrError = 3,
  kSrcAddrNotMapped = 4,
  kDstAddrNotMapped = 5,
  kCountError = 6,
  kInvalidSector = 7,
  kSectorNotBlank = 8,
  kSectorNotPrepared = 9,
  kCompareError = 10,
  kParamError = 12,
  kAddrError = 13,
  kAddrNotMapped = 14,
  kCmdLocked = 15,
  kInvalidCode = 16,
  kInvalidBaudRate = 17,
  kInvalidStopBit = 18,
};

// The only argument U accepts; E, C and G stay locked until it is given.
constexpr uint32_t kUnlockCode = 23130;
constexpr int kLinesPerChecksum = 20;
constexpr size_t kLongestLine = 1024;

std::string decimal(uint32_t value) { return std::to_string(value) + "\r\n"; }

bool parseDecimal(const std::string& text, uint32_t& value) {
  // Accepts only plain digits, up to ten characters and at most 0xFFFFFFFF, so '-1', '+5' and
  // '4294967296' all fail.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (parsed > 0xFFFFFFFFull) return false;
  value = uint32_t(parsed);
  return true;
}

bool validSectors(uint32_t first, uint32_t last) {
  return first < uint32_t(IspMemory::kSectors) && last < uint32_t(IspMemory::kSectors);
}

bool copyCount(uint32_t count) {
  return count == 256 || count == 512 || count == 1024 || count == 4096;
}

}  // namespace

IspRom::IspRom(RomSettings settings)
    : settings_(settings), memory_(settings.flashFill), prepared_(IspMemory::kSectors, false) {}

void IspRom::receive(const uint8_t* data, size_t count, Clock::time_point now, uint32_t lineBaud) {
  now_ = now;
  for (size_t i = 0; i < count; ++i) byteIn(data[i], now, lineBaud);
}

std::vector<uint8_t> IspRom::takeDue(Clock::time_point now) {
  std::vector<uint8_t> due;
  while (!output_.empty() && output_.front().due <= now) {
    due.push_back(output_.front().byte);
    output_.pop_front();
  }
  return due;
}

std::optional<IspRom::Clock::time_point> IspRom::nextDue() const {
  if (output_.empty()) return std::nullopt;
  return output_.front().due;
}

void IspRom::send(const std::string& text, Clock::time_point due) {
  // A UART sends one byte after the other: nothing overtakes what is already queued.
  Clock::time_point at = std::max(due, lastDue_);
  // Ten bit times per byte, in microseconds: at 115200 baud a byte takes 86 µs. Before autobaud
  // baud_ is 0, so bytes take no time.
  const auto byteTime = std::chrono::microseconds(baud_ ? 10000000 / baud_ : 0);
  for (char c : text) {
    if (settings_.pacing) at += byteTime;
    output_.push_back({at, uint8_t(c)});
  }
  lastDue_ = at;
}

void IspRom::byteIn(uint8_t byte, Clock::time_point now, uint32_t lineBaud) {
  ++stats_.bytesIn;
  // Every byte is counted, even ones dropped afterwards, so the silent limit counts everything the
  // host sent.
  if (settings_.silentAfterBytes && stats_.bytesIn > settings_.silentAfterBytes) return;
  if (state_ == State::Started) return;
  if (state_ == State::AwaitQuestion) {
    // The autobaud finds the host's rate from the "?".
    if (byte == '?') {
      // A lineBaud of 0 means the transport gives no rate, so the default rate is assumed. Bytes
      // other than '?' are dropped in this state.
      baud_ = lineBaud ? lineBaud : settings_.defaultBaud;
      send("Synchronized\r\n");
      state_ = State::AwaitSynchronized;
      line_.clear();
    }
    return;
  }
  // Bytes arriving at a rate other than the negotiated one are dropped and counted; a lineBaud of
  // 0 skips this check.
  if (lineBaud && lineBaud != baud_) {
    ++stats_.bytesAtWrongRate;
    return;
  }
  if (echo_) send(std::string(1, char(byte)));
  if (byte != '\n') {
    // Overlong lines are cut at 1024 characters but still end at the newline.
    if (line_.size() < kLongestLine) line_ += char(byte);
    return;
  }
  std::string line;
  line.swap(line_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lineIn(line, now);
}

void IspRom::lineIn(const std::string& line, Clock::time_point now) {
  switch (state_) {
    case State::AwaitSynchronized:
      if (line == "Synchronized") {
        send("OK\r\n");
        state_ = State::AwaitCrystal;
      } else {
        // A failed handshake step goes back to waiting for '?' and forgets the rate, so the next
        // '?' detects it again.
        state_ = State::AwaitQuestion;
        baud_ = 0;
      }
      break;
    case State::AwaitCrystal: {
      uint32_t kHz = 0;
      // Any positive decimal is accepted as the crystal frequency; the value is not used further.
      if (parseDecimal(line, kHz) && kHz > 0) {
        send("OK\r\n");
        state_ = State::Command;
      } else {
        state_ = State::AwaitQuestion;
        baud_ = 0;
      }
      break;
    }
    case State::Command: command(line, now); break;
    case State::WriteData: writeLine(line); break;
    case State::ReadAnswer: answerRead(line, now); break;
    default: break;
  }
}

void IspRom::command(const std::string& line, Clock::time_point now) {
  commands_.push_back(line);
  if (commandHook_) commandHook_(line);
  std::istringstream words(line);
  std::string letter;
  words >> letter;
  // The command must be a single character, so 'AB' or an empty line answers kInvalidCommand.
  if (letter.size() != 1) {
    send(decimal(kInvalidCommand));
    return;
  }
  std::vector<uint32_t> args;
  std::string word, modeWord;
  bool numbersOnly = true;
  while (words >> word) {
    uint32_t value = 0;
    if (parseDecimal(word, value)) {
      args.push_back(value);
    } else if (letter == "G" && args.size() == 1 && modeWord.empty()) {
      modeWord = word;
    } else {
      numbersOnly = false;
    }
  }
  // A configured failure wins over every check below, including bad parameters, but it comes after
  // the letter check.
  const auto failing = settings_.failingCommands.find(letter[0]);
  if (failing != settings_.failingCommands.end()) {
    send(decimal(uint32_t(failing->second)));
    return;
  }
  if (!numbersOnly) {
    send(decimal(kParamError));
    return;
  }
  // execute returns -1 when it has already queued its own answer.
  const int code = execute(letter[0], args, modeWord, now);
  if (code >= 0) send(decimal(uint32_t(code)));
}

// Answers the return code itself only when more follows it; otherwise returns the code.
int IspRom::execute(char letter, const std::vector<uint32_t>& a, const std::string& modeWord,
                    Clock::time_point now) {
  const size_t n = a.size();
  switch (letter) {
    case 'U':
      if (n != 1) return kParamError;
      if (a[0] != kUnlockCode) return kInvalidCode;
      unlocked_ = true;
      return kSuccess;
    case 'A':
      if (n != 1 || a[0] > 1) return kParamError;
      send(decimal(kSuccess));
      // The answer is queued before echo changes; the new setting applies from the next byte
      // received.
      echo_ = a[0] == 1;
      return -1;
    case 'B': {
      if (n != 2) return kParamError;
      static const uint32_t rates[] = {9600, 19200, 38400, 57600, 115200, 230400};
      if (std::find(std::begin(rates), std::end(rates), a[0]) == std::end(rates))
        return kInvalidBaudRate;
      if (a[1] != 1 && a[1] != 2) return kInvalidStopBit;
      // The answer still goes at the old rate; everything after it at the new one.
      send(decimal(kSuccess));
      baud_ = a[0];
      return -1;
    }
    case 'J':
      if (n != 0) return kParamError;
      send(decimal(kSuccess) + decimal(settings_.partId));
      return -1;
    case 'K':
      if (n != 0) return kParamError;
      send(decimal(kSuccess) + decimal(settings_.bootMajor) + decimal(settings_.bootMinor));
      return -1;
    case 'N': {
      if (n != 0) return kParamError;
      std::string text = decimal(kSuccess);
      for (uint32_t word : settings_.uniqueId) text += decimal(word);
      send(text);
      return -1;
    }
    case 'P':
      if (n != 2) return kParamError;
      if (!validSectors(a[0], a[1])) return kInvalidSector;
      if (a[1] < a[0]) return kParamError;
      // Preparing only sets flags, and both erase and copy clear all of them, so every E or C
      // needs a fresh P.
      for (uint32_t s = a[0]; s <= a[1]; ++s) prepared_[s] = true;
      return kSuccess;
    case 'E': {
      if (n != 2) return kParamError;
      if (!unlocked_) return kCmdLocked;
      if (!validSectors(a[0], a[1])) return kInvalidSector;
      if (a[1] < a[0]) return kParamError;
      if (!prepared(int(a[0]), int(a[1]))) return kSectorNotPrepared;
      memory_.erase(int(a[0]), int(a[1]));
      std::fill(prepared_.begin(), prepared_.end(), false);
      // The answer is delayed by the erase time: at 100 ms per sector, sectors 2 to 4 delay it by
      // 300 ms.
      const auto busy =
          std::chrono::milliseconds(uint64_t(settings_.eraseMsPerSector) * (a[1] - a[0] + 1));
      send(decimal(kSuccess), now + busy);
      return -1;
    }
    case 'I': {
      if (n != 2) return kParamError;
      if (!validSectors(a[0], a[1])) return kInvalidSector;
      if (a[1] < a[0]) return kParamError;
      uint32_t address = 0;
      if (!memory_.firstUnerased(int(a[0]), int(a[1]), address)) return kSuccess;
      // Reports the word-aligned address and the little-endian word there: a first unerased byte
      // at 0x1003 reports 0x1000 and the word at 0x1000.
      const uint8_t* word = memory_.at(address & ~3u, 4);
      const uint32_t content = uint32_t(word[0]) | uint32_t(word[1]) << 8 |
                               uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
      send(decimal(kSectorNotBlank) + decimal(address & ~3u) + decimal(content));
      return -1;
    }
    case 'W':
    case 'R': {
      if (n != 2) return kParamError;
      if (a[0] % 4) return kAddrError;
      if (a[1] % 4) return kCountError;
      const bool mapped =
          letter == 'W' ? memory_.inRam(a[0], a[1]) : memory_.at(a[0], a[1]) != nullptr;
      if (!mapped) return kAddrNotMapped;
      send(decimal(kSuccess));
      transfer_ = Transfer{};
      transfer_.address = a[0];
      transfer_.count = a[1];
      // A count of 0 answers success and stays in command mode.
      if (a[1] == 0) return -1;
      if (letter == 'W') {
        state_ = State::WriteData;
      } else {
        sendReadBlock();
      }
      return -1;
    }
    case 'C': {
      if (n != 3) return kParamError;
      if (!unlocked_) return kCmdLocked;
      if (a[0] % 256) return kDstAddrError;
      if (a[1] % 4) return kSrcAddrError;
      if (!copyCount(a[2])) return kCountError;
      if (!memory_.inFlash(a[0], a[2])) return kDstAddrNotMapped;
      if (!memory_.inRam(a[1], a[2])) return kSrcAddrNotMapped;
      // Every sector the destination spans must be prepared: 4096 bytes at 0xF000 need sector 15
      // only, while at 0xFF00 they need sectors 15 and 16.
      if (!prepared(IspMemory::sectorOf(a[0]), IspMemory::sectorOf(a[0] + a[2] - 1)))
        return kSectorNotPrepared;
      memory_.program(a[0], memory_.at(a[1], a[2]), a[2]);
      std::fill(prepared_.begin(), prepared_.end(), false);
      return kSuccess;
    }
    case 'M': {
      if (n != 3) return kParamError;
      if (a[0] % 4) return kSrcAddrError;
      if (a[1] % 4) return kDstAddrError;
      if (a[2] % 4) return kCountError;
      const uint8_t* first = memory_.at(a[0], a[2]);
      const uint8_t* second = memory_.at(a[1], a[2]);
      if (!first) return kSrcAddrNotMapped;
      if (!second) return kDstAddrNotMapped;
      const auto differs = std::mismatch(first, first + a[2], second);
      if (differs.first == first + a[2]) return kSuccess;
      // Reports the offset of the first differing byte, rounded down to a word: a difference at
      // byte 6 reports 4.
      send(decimal(kCompareError) + decimal(uint32_t(differs.first - first) & ~3u));
      return -1;
    }
    case 'G':
      if (n != 1 || (modeWord != "T" && modeWord != "A")) return kParamError;
      if (!unlocked_) return kCmdLocked;
      send(decimal(kSuccess));
      startedAt_ = a[0];
      // From here byteIn ignores every byte, so the ROM answers nothing more.
      state_ = State::Started;
      return -1;
    default: return kInvalidCommand;
  }
}

bool IspRom::prepared(int first, int last) const {
  for (int s = first; s <= last; ++s)
    if (s < 0 || !prepared_[size_t(s)]) return false;
  return true;
}

void IspRom::writeLine(const std::string& line) {
  Transfer& t = transfer_;
  // After 20 data lines, or once the count is reached, the next line is the checksum rather than
  // data.
  const bool checksumDue = t.lines == kLinesPerChecksum || t.position >= t.count;
  if (!checksumDue) {
    std::vector<uint8_t> bytes;
    if (!uudecodeLine(line, bytes)) t.damaged = true;
    const uint32_t room = t.count - t.position;
    // Bytes past the announced count are cut off and mark the block damaged, which forces a
    // RESEND.
    if (bytes.size() > room) {
      t.damaged = true;
      bytes.resize(room);
    }
    uint8_t* target = memory_.at(t.address + t.position, uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), target);
    for (uint8_t b : bytes) t.sum += b;
    t.position += uint32_t(bytes.size());
    ++t.lines;
    return;
  }
  uint32_t sum = 0;
  const bool matches = parseDecimal(line, sum) && sum == t.sum && !t.damaged;
  // resendChecksums forces that many RESENDs even for correct blocks. A resend rewinds to the
  // block start, so the host's resent lines overwrite the same bytes.
  if (settings_.resendChecksums > 0 || !matches) {
    if (settings_.resendChecksums > 0) --settings_.resendChecksums;
    ++stats_.resendsAsked;
    send("RESEND\r\n");
    t.position = t.blockStart;
  } else {
    ++stats_.checksumsAccepted;
    send("OK\r\n");
    t.blockStart = t.position;
    // Only an accepted checksum on the final block returns to command mode.
    if (t.position >= t.count) state_ = State::Command;
  }
  t.lines = 0;
  t.sum = 0;
  t.damaged = false;
}

void IspRom::sendReadBlock() {
  Transfer& t = transfer_;
  // Always restarts at blockStart, so a RESEND sends the same block again.
  t.position = t.blockStart;
  uint32_t sum = 0;
  std::string text;
  for (int line = 0; line < kLinesPerChecksum && t.position < t.count; ++line) {
    const uint32_t take = std::min<uint32_t>(uint32_t(kUuBytesPerLine), t.count - t.position);
    const uint8_t* data = memory_.at(t.address + t.position, take);
    for (uint32_t i = 0; i < take; ++i) sum += data[i];
    text += uuencodeLine(data, take) + "\r\n";
    t.position += take;
  }
  send(text + decimal(sum));
  state_ = State::ReadAnswer;
}

void IspRom::answerRead(const std::string& line, Clock::time_point now) {
  Transfer& t = transfer_;
  if (line == "OK") {
    t.blockStart = t.position;
    if (t.position >= t.count) {
      state_ = State::Command;
    } else {
      sendReadBlock();
    }
  } else if (line == "RESEND") {
    sendReadBlock();
  } else {
    // The host gave up on the transfer: take it as the next command.
    state_ = State::Command;
    // Anything but OK or RESEND abandons the read and is run as a command.
    command(line, now);
  }
}

}  // namespace lpcisprom
