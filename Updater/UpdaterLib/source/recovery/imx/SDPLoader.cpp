/*
 * Drives the boot ROM's Serial Download Protocol through whichever transport setLoader was given.
 * The calls must come in order: setLoader, then init, then the command methods. Each command is 17
 * bytes: report ID 1, then the big-endian type, address, format and count, padded with zeros.
 * writeLoader and getFingerprint first check that the ROM answers a status command. writeLoader
 * then sends a write-file command and the image as data reports, and requires WRITE_FILE_COMPLETE
 * as the final status. getFingerprint reads two OCOTP registers into one 64-bit word.
 */
#include "SDPLoader.h"

#include <algorithm>
#include <string>

#include "Log.h"

namespace {

constexpr uint16_t kReadRegister = 0x0101;
constexpr uint16_t kWriteFile = 0x0404;
constexpr uint16_t kErrorStatus = 0x0505;
constexpr uint16_t kJumpAddress = 0x0B0B;

constexpr uint8_t kCommandReport = 1;
constexpr uint8_t kDataReport = 2;
constexpr uint8_t kFormat32Bit = 0x20;

constexpr int kProbeAttempts = 5;
constexpr int kAnswerTimeoutMs = 100;

// Emits the low `bytes` bytes of value, most significant first; for example, 0x401F4410 with 4
// gives 40 1F 44 10.
void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool SDPLoader::setLoader(std::unique_ptr<SDPLoader_Interface> transport) {
  if (!transport || loader_) return false;
  loader_ = std::move(transport);
  return true;
}

int SDPLoader::init() {
  if (!loader_) return NO_TRANSPORT;
  return loader_->init() ? SUCCESS : INIT_FAILED;
}

int SDPLoader::writeLoader(const std::vector<uint8_t>& image, uint32_t loadAddress) {
  if (!loader_) return NO_TRANSPORT;
  if (!_isConnectionAlive()) return NOT_ANSWERING;

  std::vector<uint8_t> command =
      _createWriteFilePacket(loadAddress, static_cast<uint32_t>(image.size()));
  _printBuffer(command);
  ssize_t written = loader_->writeData(command);
  Log::log(DEBUG_iMXSerial, "Write Res: %zd\n", written);
  if (written < 0) {
    Log::log(DEBUG_iMXSerial, "Error: could not send the write command\n");
    return WRITE_FAILED;
  }

  int result = _sendImage(image);
  if (result != SUCCESS) return result;

  std::vector<uint8_t> response;
  // The count readData returns is ignored; an empty or short response makes getDataFromBuffer
  // return false, which ends in TRANSFER_FAILED.
  loader_->readData(response, kAnswerTimeoutMs);
  Log::log(DEBUG_iMXSerial, "Data Read: \n");
  _printBuffer(response);
  uint32_t status = 0;
  if (loader_->getDataFromBuffer(response, 0, status) && status == WRITE_FILE_COMPLETE) {
    Log::log(DEBUG_iMXSerial, "Loader Transfer Successful\n");
    return SUCCESS;
  }
  Log::log(DEBUG_iMXSerial, "Loader Transfer Unsuccessful\n");
  return TRANSFER_FAILED;
}

// The ROM stays silent while it takes an image; anything it says before the end is a refusal.
int SDPLoader::_sendImage(const std::vector<uint8_t>& image) {
  int total = 0;
  int loop = 0;
  size_t sent = 0;
  // Before each report the method takes a non-blocking look (time-out 0) for input, so a refusal
  // stops the transfer before the next report goes out. A 2500-byte image goes as data reports of
  // 1024, 1024 and 452 bytes, each preceded by report ID 2.
  while (sent < image.size()) {
    std::vector<uint8_t> input;
    ssize_t arrived = loader_->readData(input, 0);
    Log::log(DEBUG_iMXSerial, "Read Data: %zd\n", arrived);
    if (arrived > 0) {
      _printBuffer(input);
      Log::log(DEBUG_iMXSerial, "Error while transfering loader. Aborting\n");
      return TRANSFER_REJECTED;
    }

    size_t count = std::min(MAX_WRITE_BYTES, image.size() - sent);
    std::vector<uint8_t> report;
    report.reserve(count + 1);
    report.push_back(kDataReport);
    report.insert(report.end(), image.begin() + static_cast<long>(sent),
                  image.begin() + static_cast<long>(sent + count));
    _printBuffer(report);
    ssize_t written = loader_->writeData(report);
    // sent advances before the write result is checked; this is harmless, since a failed write
    // returns at once.
    sent += count;
    // total adds up what the transport reports as written, which for HID includes each report's ID
    // byte.
    if (written > 0) total += static_cast<int>(written);
    Log::log(DEBUG_iMXSerial, "Write Res: %zd , Total: %d, Loop: %d, tell: %ld, size: %zd\n",
             written, total, loop, static_cast<long>(sent), static_cast<ssize_t>(report.size()));
    if (written < 0) {
      Log::log(DEBUG_iMXSerial, "Error: could not send image report %d\n", loop);
      return WRITE_FAILED;
    }
    loop++;
  }
  Log::log(DEBUG_iMXSerial, "Written Bytes: %d\n", total);
  return SUCCESS;
}

void SDPLoader::startLoader(uint32_t jumpAddress) {
  if (!loader_) return;
  std::vector<uint8_t> command = _createJumpPacket(jumpAddress);
  _printBuffer(command);
  Log::log(DEBUG_iMXSerial, "Write Res: %zd\n", loader_->writeData(command));
  // A ROM that jumps says nothing more; one that refuses says why, but the caller finds out
  // either way when it looks for the started loader.
  std::vector<uint8_t> answer;
  // readData's time-out is used here only to take the ROM's answer off the line.
  loader_->readData(answer, kAnswerTimeoutMs);
  _printBuffer(answer);
}

int SDPLoader::getFingerprint(uint64_t& word) {
  if (!loader_) return NO_TRANSPORT;
  if (!_isConnectionAlive()) return NOT_ANSWERING;
  const uint32_t offsets[] = {IMX1050::CFG0_OFFSET, IMX1050::CFG1_OFFSET};
  // On the first pass CFG0 fills bits 0 to 31; on the second, CFG1 is shifted into bits 32 to 63.
  for (int i = 0; i < 2; i++) {
    std::vector<uint8_t> command =
        _create4ByteReadRegisterPacket(IMX1050::OCOTP_BASE_ADDRESS + offsets[i]);
    _printBuffer(command);
    // The write result is only logged; a command that never went out shows up as
    // REGISTER_UNREADABLE when its answer is missing.
    Log::log(DEBUG_iMXSerial, "bytesWritten: %zu\n",
             static_cast<size_t>(loader_->writeData(command)));
    std::vector<uint8_t> response;
    uint32_t value = 0;
    if (!_readWord(response, kAnswerTimeoutMs, value)) return REGISTER_UNREADABLE;
    word |= static_cast<uint64_t>(value) << (32 * i);
  }
  return SUCCESS;
}

// One status command is built and resent up to five times. Any answer that holds a word counts as
// alive; its value is never compared with ACKNOWLEDGE.
bool SDPLoader::_isConnectionAlive() {
  std::vector<uint8_t> command = _createStatusPacket();
  for (int attempt = 0; attempt < kProbeAttempts; attempt++) {
    _printBuffer(command);
    Log::log(DEBUG_iMXSerial, "bytesWritten: %zu\n",
             static_cast<size_t>(loader_->writeData(command)));
    std::vector<uint8_t> response;
    uint32_t status = 0;
    if (_readWord(response, kAnswerTimeoutMs, status)) return true;
  }
  Log::log(DEBUG_iMXSerial, "Error: No ack from iMX device\n");
  return false;
}

bool SDPLoader::_readWord(std::vector<uint8_t>& response, int timeoutMs, uint32_t& word) {
  ssize_t count = loader_->readData(response, timeoutMs);
  Log::log(DEBUG_iMXSerial, "Read Data: %zd\n", count);
  _printBuffer(response);
  // word is zeroed because getDataFromBuffer ORs into it; index 0 selects the status or data word
  // that follows the security word.
  word = 0;
  return loader_->getDataFromBuffer(response, 0, word);
}

void SDPLoader::_printBuffer(const std::vector<uint8_t>& buffer) {
  // The hex dump is skipped entirely unless iMX serial debugging is enabled in the log mask.
  if ((Log::package_bitmask & DEBUG_iMXSerial) == 0) return;
  std::string line;
  char byte[4];
  for (uint8_t value : buffer) {
    // byte has room for two hex digits, the space and the terminating NUL.
    snprintf(byte, sizeof byte, "%X ", value);
    line += byte;
  }
  Log::log(DEBUG_iMXSerial, "%s\n", line.c_str());
}

std::vector<uint8_t> SDPLoader::_createStatusPacket() {
  return _createCommand(kErrorStatus, 0, 0, 0);
}

std::vector<uint8_t> SDPLoader::_createWriteFilePacket(uint32_t address, uint32_t count) {
  return _createCommand(kWriteFile, address, kFormat32Bit, count);
}

std::vector<uint8_t> SDPLoader::_createJumpPacket(uint32_t address) {
  return _createCommand(kJumpAddress, address, 0, 0);
}

std::vector<uint8_t> SDPLoader::_create4ByteReadRegisterPacket(uint32_t address) {
  return _createCommand(kReadRegister, address, kFormat32Bit, 4);
}

std::vector<uint8_t> SDPLoader::_createCommand(uint16_t type, uint32_t address, uint8_t format,
                                               uint32_t count) {
  // For a register read at 0x401F4410 the command is 01, 01 01, 40 1F 44 10, 20, 00 00 00 04,
  // followed by five zero bytes: 17 in all.
  std::vector<uint8_t> command;
  command.push_back(kCommandReport);
  putBigEndian(command, type, 2);
  putBigEndian(command, address, 4);
  command.push_back(format);
  putBigEndian(command, count, 4);
  _fillCommand(command);  // data and reserved fields stay 0
  return command;
}

void SDPLoader::_fillCommand(std::vector<uint8_t>& command) {
  // Every command is padded with zeros up to report ID plus 16 bytes, whatever its type.
  command.resize(MAX_COMMAND_BYTES, 0);
}
