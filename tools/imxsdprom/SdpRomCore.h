#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "RomMemory.h"
#include "SdpCommand.h"

namespace imxsdprom {

struct RomSettings {
  uint64_t uniqueId = 0x0A1B2C3D4E5F6071;  // fuse words: CFG0 the low, CFG1 the high half
  uint32_t habStatus = kHabOpen;           // security mode sent before every answer
  uint32_t errorStatus = kAcknowledge;     // the answer to an error-status command
  // The ROM hangs once it has taken this many command and data bytes: what comes later is
  // neither carried out nor answered.
  std::optional<size_t> silentAfterBytes;
};

// What the ROM sends, before a transport frames it.
enum class ReplyKind {
  Association,   // the echo of a serial host's association bytes
  SecurityMode,  // the 4-byte HAB word that opens every answer
  Answer,        // the status word, or the data of a register read
};

class RomSink {
 public:
  virtual ~RomSink() = default;
  // Called with the core locked: must not call back into the core.
  virtual void reply(ReplyKind kind, const std::vector<uint8_t>& bytes) = 0;
};

// A jump the ROM carried out: the image it started is the last one written over the IVT.
struct JumpEvent {
  uint32_t ivtAddress = 0;
  uint32_t entryPoint = 0;
  uint32_t imageAddress = 0;
  std::vector<uint8_t> image;
};

// The i.MX RT1050 boot ROM's serial downloader, without any transport: commands and data
// bytes go in, answers come out through the sink. After a successful jump the ROM is gone
// (the started image owns the chip) and answers nothing more. All methods may be called from
// any thread.
class SdpRomCore {
 public:
  using JumpHook = std::function<void(const JumpEvent&)>;

  explicit SdpRomCore(RomSettings settings = RomSettings());

  void attach(RomSink& sink);
  void detach();

  void associate(const uint8_t* bytes, size_t count);
  void command(const uint8_t* bytes);  // kCommandBytes of them
  // Takes data bytes for the command under way; answers how many it took (none when no
  // command waits for data).
  size_t data(const uint8_t* bytes, size_t count);
  size_t dataOwed() const;

  // Called after a jump, on the thread that delivered the command, with the core unlocked.
  // It must not end the transport it is called from (hand that to another thread).
  void setJumpHook(JumpHook hook);

  RomSettings settings() const;
  void setSettings(const RomSettings& settings);

  std::optional<JumpEvent> jump() const;
  std::vector<Command> commands() const;  // every command taken, in order
  RomMemory memory() const;
  std::vector<uint8_t> read(uint32_t address, size_t count) const;

 private:
  enum class Pending { None, File, Dcd, Discard };

  bool admit(size_t count, size_t& allowed);
  void answer(uint32_t word);
  void answer(const std::vector<uint8_t>& bytes);
  void securityMode();
  void startFile(const Command& command);
  void startDcd(const Command& command);
  void readRegister(const Command& command);
  void writeRegister(const Command& command);
  std::optional<JumpEvent> jumpTo(const Command& command);
  void finishData();
  void loadFuses();

  mutable std::mutex mutex_;
  RomSettings settings_;
  RomMemory memory_;
  RomSink* sink_ = nullptr;
  JumpHook jumpHook_;
  size_t bytesIn_ = 0;
  bool jumped_ = false;
  std::optional<JumpEvent> jump_;
  std::vector<Command> commands_;

  Pending pending_ = Pending::None;
  uint32_t pendingAddress_ = 0;
  uint32_t pendingCount_ = 0;
  uint32_t pendingDone_ = 0;
  std::vector<uint8_t> dcd_;
  // Files written, newest last, to find the image a jump starts.
  std::vector<std::pair<uint32_t, uint32_t>> files_;
};

}  // namespace imxsdprom
