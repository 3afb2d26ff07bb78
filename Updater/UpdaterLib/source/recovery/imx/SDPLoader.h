#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The i.MX RT1050 boot ROM's Serial Download Protocol: 16-byte commands, each answered with a
// security (HAB) word and a status or data word. The protocol is the same over USB HID and a
// serial line; only the transport (SDPLoader_Interface) differs.

namespace IMX1050 {
constexpr uint16_t VID = 0x1FC9;
constexpr uint16_t PID = 0x0130;
constexpr uint32_t DEFAULT_IMX_LOADER_IVT_ADDRESS = 0x20000400;
constexpr uint32_t OCOTP_BASE_ADDRESS = 0x401F4000;
constexpr uint32_t CFG0_OFFSET = 0x410;
constexpr uint32_t CFG1_OFFSET = 0x420;
}  // namespace IMX1050

constexpr size_t MAX_COMMAND_BYTES = 17;  // report ID and the 16 command bytes
constexpr size_t MAX_READ_BYTES = 65;     // one HID input report: report ID and 64 bytes
constexpr size_t MAX_WRITE_BYTES = 1024;  // image bytes per data report

// One way of reaching the boot ROM. Every report handed to writeData starts with its HID
// report ID; a transport without reports leaves it out.
class SDPLoader_Interface {
 public:
  virtual ~SDPLoader_Interface() = default;
  // Opens the transport.
  virtual bool init() = 0;
  // Writes one report; the count written, or a negative number when the transport failed.
  virtual ssize_t writeData(const std::vector<uint8_t>& report) = 0;
  // Appends whatever the device sends within the time-out; the count appended.
  virtual ssize_t readData(std::vector<uint8_t>& buffer, int timeoutMs) = 0;
  // ORs the little-endian status or data word at that index of a collected response into
  // word; false when the response holds no such word.
  virtual bool getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                                 uint32_t& word) = 0;
};

class SDPLoader {
 public:
  // Results of init, writeLoader and getFingerprint.
  enum Result : int {
    SUCCESS = 0,
    NO_TRANSPORT = 1,       // init without a transport
    NOT_ANSWERING = 2,      // no answer to the status probe
    TRANSFER_REJECTED = 3,  // the ROM spoke up in the middle of an image
    TRANSFER_FAILED = 4,    // the final status was missing or not "write file complete"
    WRITE_FAILED = 5,       // the transport could not send a report
    INIT_FAILED = 6,        // the transport did not open
    REGISTER_UNREADABLE = 7,
  };

  // Status words compared with.
  static constexpr uint32_t WRITE_FILE_COMPLETE = 0x88888888;
  static constexpr uint32_t ACKNOWLEDGE = 0xF0F0F0F0;

  SDPLoader() = default;
  SDPLoader(const SDPLoader&) = delete;
  SDPLoader& operator=(const SDPLoader&) = delete;

  // Keeps the transport; false when it is null or one is set already (the refused one is
  // then destroyed).
  bool setLoader(std::unique_ptr<SDPLoader_Interface> transport);
  int init();
  // Places the image at the load address.
  int writeLoader(const std::vector<uint8_t>& image, uint32_t loadAddress);
  // Sends the jump command; the ROM's answer, if any, is read and dropped.
  void startLoader(uint32_t jumpAddress);
  // ORs the unique-ID fuse words into word: CFG0 into bits 0 to 31, CFG1 into bits 32 to 63.
  int getFingerprint(uint64_t& word);

 private:
  bool _isConnectionAlive();
  int _sendImage(const std::vector<uint8_t>& image);
  bool _readWord(std::vector<uint8_t>& response, int timeoutMs, uint32_t& word);
  static void _printBuffer(const std::vector<uint8_t>& buffer);

  static std::vector<uint8_t> _createStatusPacket();
  static std::vector<uint8_t> _createWriteFilePacket(uint32_t address, uint32_t count);
  static std::vector<uint8_t> _createJumpPacket(uint32_t address);
  static std::vector<uint8_t> _create4ByteReadRegisterPacket(uint32_t address);
  static std::vector<uint8_t> _createCommand(uint16_t type, uint32_t address, uint8_t format,
                                             uint32_t count);
  static void _fillCommand(std::vector<uint8_t>& command);

  std::unique_ptr<SDPLoader_Interface> loader_;
};
