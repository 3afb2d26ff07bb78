/*
 * Runs the serial downloader behind one mutex. command parses each 16-byte command and either
 * answers at once or opens a data phase, which data fills until finishData answers. Every answer
 * is preceded by the HAB security-mode word, and everything goes out through the attached sink
 * while the core is locked. admit counts every incoming byte to enforce the silent-after limit,
 * and a successful jump sets jumped_, which stops all further answers.
 */
#include "SdpRomCore.h"

#include <algorithm>

#include "DeviceConfiguration.h"

namespace imxsdprom {

namespace {

constexpr uint32_t kFuseCfg0 = 0x401F4410;
constexpr uint32_t kFuseCfg1 = 0x401F4420;
constexpr uint8_t kIvtTag = 0xD1;
constexpr size_t kIvtBytes = 32;
constexpr uint32_t kMostDcdBytes = 64 * 1024;
constexpr uint32_t kMostRegisterBytes = 64 * 1024;

std::vector<uint8_t> littleEndian(uint32_t word) {
  return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

int accessWidth(uint8_t format) {
  switch (format) {
    case 0x08: return 1;
    case 0x10: return 2;
    case 0x20: return 4;
    default: return 0;
  }
}

}  // namespace

SdpRomCore::SdpRomCore(RomSettings settings) : settings_(settings) { loadFuses(); }

void SdpRomCore::attach(RomSink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = &sink;
}

void SdpRomCore::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = nullptr;
}

void SdpRomCore::setJumpHook(JumpHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  jumpHook_ = std::move(hook);
}

RomSettings SdpRomCore::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void SdpRomCore::setSettings(const RomSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  loadFuses();
}

std::optional<JumpEvent> SdpRomCore::jump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jump_;
}

std::vector<Command> SdpRomCore::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

RomMemory SdpRomCore::memory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_;
}

std::vector<uint8_t> SdpRomCore::read(uint32_t address, size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_.read(address, count);
}

size_t SdpRomCore::dataOwed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_ == Pending::None ? 0 : pendingCount_ - pendingDone_;
}

void SdpRomCore::loadFuses() {
  memory_.writeWord(kFuseCfg0, static_cast<uint32_t>(settings_.uniqueId), 4);
  memory_.writeWord(kFuseCfg1, static_cast<uint32_t>(settings_.uniqueId >> 32), 4);
}

// Counts bytes from the host; true while the ROM still acts on all of them.
bool SdpRomCore::admit(size_t count, size_t& allowed) {
  const size_t before = bytesIn_;
  bytesIn_ += count;
  allowed = count;
  if (settings_.silentAfterBytes) {
    const size_t limit = *settings_.silentAfterBytes;
    // Example: a limit of 20 with 16 bytes already in and a 16-byte command gives allowed 4 and
    // returns false; bytesIn_ still grows by the full count.
    allowed = before >= limit ? 0 : std::min(count, limit - before);
  }
  return allowed == count;
}

void SdpRomCore::associate(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t allowed;
  if (jumped_ || !admit(count, allowed)) return;
  if (sink_) sink_->reply(ReplyKind::Association, std::vector<uint8_t>(bytes, bytes + count));
}

void SdpRomCore::command(const uint8_t* bytes) {
  std::optional<JumpEvent> started;
  JumpHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t allowed;
    if (jumped_ || !admit(kCommandBytes, allowed)) return;
    const Command command = Command::parse(bytes);
    commands_.push_back(command);
    // A host that gave up on a transfer starts over with a new command.
    pending_ = Pending::None;
    switch (command.type) {
      case kErrorStatus:
        securityMode();
        answer(settings_.errorStatus);
        break;
      case kReadRegister: readRegister(command); break;
      case kWriteRegister: writeRegister(command); break;
      case kWriteFile: startFile(command); break;
      case kDcdWrite: startDcd(command); break;
      case kJumpAddress: started = jumpTo(command); break;
      case kSkipDcdHeader:
        securityMode();
        answer(kSkipDcdDone);
        break;
      default: securityMode(); answer(kFailure);
    }
    // The hook is copied under the lock and called after the lock is released, so the hook may
    // call back into the core.
    if (started) hook = jumpHook_;
  }
  if (started && hook) hook(*started);
}

size_t SdpRomCore::data(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ == Pending::None) return 0;
  // Takes no more than the phase still owes; any excess stays with the caller for the next
  // command.
  const size_t take = std::min<size_t>(count, pendingCount_ - pendingDone_);
  size_t allowed;
  admit(take, allowed);
  if (pending_ == Pending::File)
    memory_.write(pendingAddress_ + pendingDone_, bytes, allowed);
  else if (pending_ == Pending::Dcd)
    dcd_.insert(dcd_.end(), bytes, bytes + allowed);
  // Progress counts the whole take, including bytes dropped past the silent limit, so the phase
  // still completes and finishData sees the hang.
  pendingDone_ += static_cast<uint32_t>(take);
  if (pendingDone_ == pendingCount_) finishData();
  return take;
}

void SdpRomCore::finishData() {
  const Pending finished = pending_;
  pending_ = Pending::None;
  // Hung means more bytes came in than the limit; exactly reaching it still gets the answer.
  // Discard already answered kFailure when it started, so it sends nothing here.
  const bool hung = settings_.silentAfterBytes && bytesIn_ > *settings_.silentAfterBytes;
  if (hung || finished == Pending::Discard) return;
  securityMode();
  if (finished == Pending::File) {
    files_.emplace_back(pendingAddress_, pendingCount_);
    answer(kFileComplete);
  } else {
    answer(applyDeviceConfiguration(dcd_, memory_) ? kWriteComplete : kFailure);
  }
}

void SdpRomCore::startFile(const Command& command) {
  RomMemory::Kind kind;
  const bool fits =
      memory_.covers(command.address, command.count, &kind) && kind == RomMemory::Kind::Ram;
  pendingAddress_ = command.address;
  pendingCount_ = command.count;
  pendingDone_ = 0;
  if (!fits) {
    // Refused at once; the bytes that follow are taken and dropped.
    securityMode();
    answer(kFailure);
    pending_ = Pending::Discard;
  } else {
    pending_ = Pending::File;
  }
  // A zero-length file finishes at once: a fitting one is recorded and answered kFileComplete,
  // while a refused one just leaves the Discard phase.
  if (pendingCount_ == 0) finishData();
}

void SdpRomCore::startDcd(const Command& command) {
  pendingAddress_ = command.address;
  pendingCount_ = command.count;
  pendingDone_ = 0;
  dcd_.clear();
  // A DCD of 0 bytes or more than 64 KB is refused. Accepted bytes collect in dcd_ rather than in
  // memory.
  if (command.count == 0 || command.count > kMostDcdBytes) {
    securityMode();
    answer(kFailure);
    pending_ = Pending::Discard;
    if (pendingCount_ == 0) finishData();
    return;
  }
  pending_ = Pending::Dcd;
}

void SdpRomCore::readRegister(const Command& command) {
  securityMode();
  // Rounds the count up to whole words: 1 gives 4 and 6 gives 8. A count of 0 gives 0, which
  // answers with no data bytes.
  const uint32_t count = (command.count + 3) & ~3u;
  std::vector<uint8_t> value;
  if (command.count <= kMostRegisterBytes) value = memory_.read(command.address, count);
  if (value.empty() && count > 0)
    answer(kFailure);
  else
    answer(value);
}

void SdpRomCore::writeRegister(const Command& command) {
  securityMode();
  // Format 0x08, 0x10 or 0x20 selects a 1-, 2- or 4-byte little-endian write; any other format, or
  // an address outside every region, answers kFailure.
  const int width = accessWidth(command.format);
  const bool written = width > 0 && memory_.writeWord(command.address, command.data, width);
  answer(written ? kWriteComplete : kFailure);
}

std::optional<JumpEvent> SdpRomCore::jumpTo(const Command& command) {
  securityMode();
  const std::vector<uint8_t> ivt = memory_.read(command.address, kIvtBytes);
  // Checks the IVT header: tag 0xD1, a big-endian length of 32 in bytes 1 and 2, and a high nibble
  // of 4 in byte 3.
  const bool valid = ivt.size() == kIvtBytes && ivt[0] == kIvtTag && ivt[1] == 0 &&
                     ivt[2] == kIvtBytes && (ivt[3] & 0xF0) == 0x40;
  // On a closed chip the image must also carry a nonzero word at IVT offset 24; on an open chip
  // that word is ignored.
  const bool signedImage = valid && memory_.readWord(command.address + 24) != 0;
  if (!valid || (settings_.habStatus == kHabClosed && !signedImage)) {
    answer(kFailure);
    return std::nullopt;
  }
  JumpEvent event;
  event.ivtAddress = command.address;
  event.entryPoint = memory_.readWord(command.address + 4);
  // Searches newest first for a file that contains the IVT: a file at 0x20000000 of 0x2000 bytes
  // matches an IVT at 0x20000400. With no match, imageAddress stays 0 and image stays empty.
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    if (command.address >= file->first && command.address - file->first < file->second) {
      event.imageAddress = file->first;
      event.image = memory_.read(file->first, file->second);
      break;
    }
  }
  // A successful jump sends only the security-mode word and no answer; after it, command and
  // associate return at once.
  jumped_ = true;
  jump_ = event;
  return event;
}

void SdpRomCore::securityMode() {
  if (sink_) sink_->reply(ReplyKind::SecurityMode, littleEndian(settings_.habStatus));
}

void SdpRomCore::answer(uint32_t word) { answer(littleEndian(word)); }

void SdpRomCore::answer(const std::vector<uint8_t>& bytes) {
  if (sink_) sink_->reply(ReplyKind::Answer, bytes);
}

}  // namespace imxsdprom
