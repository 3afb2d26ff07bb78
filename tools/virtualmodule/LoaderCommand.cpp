/*
 * Implements the module side of command 0x5F. handle logs each request, lets an asked-for link
 * drop cut in, and dispatch hands the request to one method per sub-command; each returns an
 * Outcome whose note gets the "loader: " prefix. Before LOAD, PREPARE opens a new RAM block that
 * DATA appends to. Once the loader runs (after LOAD or runLoader), PREPARE sets a flash cursor,
 * DATA fills a piece of at most blockSize bytes, and WRITE copies that piece's tail to flash and
 * moves the cursor. prepared_, piece_, sum_ and cursor_ hold the transfer; endTransfer clears the
 * first three on PREPARE, restart and power cycle.
 */
#include "LoaderCommand.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "FirmwareMarker.h"
#include "ModuleNode.h"

namespace virtualmodule {

namespace {

// Each loader reply goes out from the node's own address and begins with the command byte and then
// the sub-command, the same two-byte header that handle strips from requests.
Packet reply(const ModuleNode& node, uint8_t subCommand) {
  return Packet{node.address(), {kLoaderCommand, subCommand}};
}

// Status replies use sub-command 7 followed by the status byte; callers append more fields after
// it, such as the block size or the sum.
Packet statusReply(const ModuleNode& node, uint8_t status) {
  Packet packet = reply(node, loaderRequest::status);
  packet.payload.push_back(status);
  return packet;
}

// ModuleCore logs a non-empty note as an event, so the prefix shows which handler produced it.
Outcome noted(Outcome outcome, std::string note) {
  outcome.note = "loader: " + std::move(note);
  return outcome;
}

// Eight upper-case hex digits with leading zeros: 0x1000 gives "00001000". Nine chars leave room
// for the terminator.
std::string hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Splits the packed value from the top into 4, 4 and 24 bits: 0x12000034 gives 1, 2 and 0x34.
FirmwareVersion unpackVersion(uint32_t packed) {
  return FirmwareVersion{uint8_t(packed >> 28), uint8_t((packed >> 24) & 0xF), packed & 0xFFFFFF};
}

}  // namespace

// flash_ is first built in the initializer list; configure then replaces it and sets up the dump
// file and settings_, so the constructor and later reconfiguration share one path.
LoaderCommand::LoaderCommand(LoaderSettings settings)
    : flash_(settings.flashBase, settings.flashSize) {
  configure(std::move(settings));
}

void LoaderCommand::configure(LoaderSettings settings) {
  // The dump file first: when it can't be written, nothing changes.
  dump_ = settings.flashDumpPath.empty() ? nullptr
                                         : std::make_unique<FlashDumpFile>(settings.flashDumpPath);
  // Assigning a fresh Flash discards everything written before, which is the erase configure
  // promises.
  flash_ = Flash(settings.flashBase, settings.flashSize);
  settings_ = std::move(settings);
}

// Zeroing dataPackets_ makes a new dropAfterData count from the next DATA packet the faults apply
// to.
void LoaderCommand::setFaults(LoaderFaults faults) {
  faults_ = faults;
  dataPackets_ = 0;
}

// A payload without both the command and sub-command bytes gets an empty Outcome: no reply and no
// note.
Outcome LoaderCommand::handle(ModuleNode& node, const std::vector<uint8_t>& payload) {
  if (payload.size() < 2) return {};
  const uint8_t subCommand = payload[1];
  const std::vector<uint8_t> args(payload.begin() + 2, payload.end());
  // Each request is logged before any fault or dispatch, so dropped and unknown requests still
  // show in requests().
  requests_.push_back(LoaderRequest{subCommand, args});
  // With the default of -1, no uint8_t sub-command can match. Resetting it to -1 makes the drop
  // happen only once.
  if (faultsApply() && faults_.dropAtRequest == subCommand) {
    faults_.dropAtRequest = -1;
    // With answerBeforeDrop the request runs in full, its state changes and replies stay, and
    // dropLink is added afterwards.
    Outcome outcome = faults_.answerBeforeDrop ? dispatch(node, subCommand, args) : Outcome{};
    outcome.dropLink = true;
    return noted(std::move(outcome),
                 "link dropped at request " + std::to_string(subCommand) + " as asked");
  }
  return dispatch(node, subCommand, args);
}

Outcome LoaderCommand::dispatch(ModuleNode& node, uint8_t subCommand,
                                const std::vector<uint8_t>& args) {
  switch (subCommand) {
    case loaderRequest::init: return init(node);
    case loaderRequest::data: return data(node, args);
    case loaderRequest::load: return load(node);
    case loaderRequest::prepare: return prepare(node, args);
    case loaderRequest::sum: return sum(node);
    case loaderRequest::write: return write(node, args);
    case loaderRequest::reboot: return reboot(node);
    // Unknown sub-commands, including 7 (which only the module sends), get a note but no reply.
    default: return noted({}, "unknown request");
  }
}

Outcome LoaderCommand::init(const ModuleNode& node) {
  // An update starts over with empty RAM; a loader already running keeps what it was given.
  if (!loaderRunning_) {
    ram_.clear();
    ramUsed_ = 0;
  }
  Packet packet = reply(node, loaderRequest::init);
  // The load base follows the header as four big-endian bytes: 0x10000000 goes out as 10 00 00 00.
  appendBigEndian(packet.payload, settings_.loadBase, 4);
  return noted(Outcome::single(std::move(packet)), "INIT");
}

Outcome LoaderCommand::prepare(const ModuleNode& node, const std::vector<uint8_t>& args) {
  // Runs before the fault check, so even a refused PREPARE discards the piece and sum of an
  // earlier transfer.
  endTransfer();
  uint8_t status = 0;
  std::string note = "PREPARE";
  if (faultsApply() && faults_.prepareStatus != 0) {
    status = faults_.prepareStatus;
    note += " refused as asked";
  } else {
    status = startTransfer(args);
    // Only a successful PREPARE puts the cursor in the note; after a refusal, cursor_ keeps what
    // the last accepted PREPARE set.
    note += status == 0 ? " " + hex32(cursor_) : " refused";
  }
  Packet packet = statusReply(node, status);
  // The two-byte block size follows the status even when PREPARE is refused.
  appendBigEndian(packet.payload, faultsApply() && faults_.zeroBlockSize ? 0 : settings_.blockSize,
                  2);
  return noted(Outcome::single(std::move(packet)), note);
}

// Takes a flags byte and a four-byte big-endian address: 00 00 01 00 00 gives flags 0 and address
// 0x10000. While the loader runs, the address must lie in flash. Before it runs, any address is
// accepted and opens a new RAM block.
uint8_t LoaderCommand::startTransfer(const std::vector<uint8_t>& args) {
  if (args.size() != 5) return code(ErrorCode::Size);
  const uint8_t flags = args[0];
  const uint32_t address = readBigEndian(&args[1], 4);
  if (loaderRunning_ && !flash_.contains(address, 1)) return code(ErrorCode::Range);
  // Each accepted PREPARE before LOAD appends a block, so take always fills the block of the
  // latest PREPARE.
  if (!loaderRunning_) ram_.push_back(LoaderBlock{address, flags, {}});
  prepared_ = true;
  cursor_ = address;
  return 0;
}

Outcome LoaderCommand::data(const ModuleNode& node, const std::vector<uint8_t>& args) {
  // The counter only moves on DATA packets the faults apply to. The N-th such packet is lost
  // unanswered, and dropAfterData drops to 0 so this fires once.
  if (faultsApply() && faults_.dropAfterData > 0 && ++dataPackets_ >= faults_.dropAfterData) {
    faults_.dropAfterData = 0;
    Outcome outcome;
    outcome.dropLink = true;
    return noted(std::move(outcome), "link dropped during DATA as asked");
  }
  Packet packet = reply(node, loaderRequest::data);
  std::string note;
  // A misreported packet is answered with one less than its length and is not taken, so neither
  // the buffer nor the sum changes. kAlways (-1) is never counted down.
  if (faultsApply() && faults_.wrongDataCounts != 0 && !args.empty()) {
    if (faults_.wrongDataCounts > 0) --faults_.wrongDataCounts;
    packet.payload.push_back(uint8_t(args.size() - 1));
    note = "DATA count misreported as asked";
  } else if (take(args)) {
    packet.payload.push_back(uint8_t(args.size()));
  } else {
    packet.payload.push_back(0);
    note = "DATA refused";
  }
  Outcome outcome = Outcome::single(std::move(packet));
  return note.empty() ? outcome : noted(std::move(outcome), note);
}

// Refuses when no PREPARE is in effect. In the loader a piece is capped at blockSize: with 256,
// DATA of 200 then 100 refuses the second. Before LOAD, ramUsed_ caps all loader blocks together
// at ramSize, across PREPAREs, until INIT (outside the loader) or a power cycle clears it.
bool LoaderCommand::take(const std::vector<uint8_t>& bytes) {
  if (!prepared_) return false;
  if (loaderRunning_) {
    if (piece_.size() + bytes.size() > settings_.blockSize) return false;
    piece_.insert(piece_.end(), bytes.begin(), bytes.end());
  } else {
    if (ramUsed_ + bytes.size() > settings_.ramSize) return false;
    ram_.back().bytes.insert(ram_.back().bytes.end(), bytes.begin(), bytes.end());
    ramUsed_ += bytes.size();
  }
  // A 32-bit wrapping total of the accepted bytes only.
  for (uint8_t byte : bytes) sum_ += byte;
  return true;
}

Outcome LoaderCommand::sum(const ModuleNode& node) {
  // The reply is status 0 and then the four-byte sum, which is cleared afterwards. Each SUM
  // therefore covers only the bytes since the previous PREPARE, SUM or WRITE.
  Packet packet = statusReply(node, 0);
  const bool wrong = faultsApply() && faults_.sumOffByOne;
  appendBigEndian(packet.payload, sum_ + (wrong ? 1 : 0), 4);
  sum_ = 0;
  return noted(Outcome::single(std::move(packet)), wrong ? "SUM off by one as asked" : "SUM");
}

Outcome LoaderCommand::write(const ModuleNode& node, const std::vector<uint8_t>& args) {
  std::string note = "WRITE";
  const uint8_t status = writePiece(args, note);
  return noted(Outcome::single(statusReply(node, status)), note);
}

// Reads a two-byte big-endian count and writes the last count bytes of the piece: with 10 bytes
// buffered and count 4, bytes 6 to 9 go to the cursor. The cursor then moves by count, and the
// whole piece and the sum are dropped, including the untouched head.
uint8_t LoaderCommand::writePiece(const std::vector<uint8_t>& args, std::string& note) {
  if (args.size() != 2) return code(ErrorCode::Size);
  if (!loaderRunning_ || !prepared_) return code(ErrorCode::Mode);
  const size_t count = readBigEndian(args.data(), 2);
  if (count > piece_.size()) return code(ErrorCode::Size);
  const uint8_t* bytes = piece_.data() + (piece_.size() - count);
  if (!flash_.write(cursor_, bytes, count)) return code(ErrorCode::Range);
  // The dump is addressed from the flash base. A failed dump only extends the note; the WRITE
  // still answers 0.
  if (dump_ && !dump_->write(cursor_ - flash_.base(), bytes, count)) note += ", flash dump failed";
  note += " " + std::to_string(count) + " at " + hex32(cursor_);
  cursor_ += uint32_t(count);
  piece_.clear();
  sum_ = 0;
  return 0;
}

Outcome LoaderCommand::load(ModuleNode& node) {
  Outcome outcome;
  outcome.restart = true;
  // LoadReply picks when LOAD is answered. Immediately puts the reply ahead of the restart,
  // AfterRestart sets announceLoad_ so linkStarted sends it, and Never sends nothing. The restart
  // is requested in every case.
  outcome.staysOff = faults_.goneAfterLoad;
  if (faults_.loadReply == LoaderFaults::LoadReply::Immediately)
    outcome.replies.push_back(reply(node, loaderRequest::load));
  announceLoad_ = faults_.loadReply == LoaderFaults::LoadReply::AfterRestart;
  loaderRunning_ = true;
  // Flash is erased on every LOAD, and the dump file is cleared with it.
  flash_.erase();
  std::string note = "LOAD";
  if (dump_ && !dump_->clear()) note += ", flash dump failed";
  // serialReplaced_ stops a second LOAD from overwriting the saved real serial with the default.
  if (faults_.defaultSerialInLoader && !serialReplaced_) {
    ownSerial_ = node.device().serialNumber;
    node.device().serialNumber = kDefaultSerialNumber;
    serialReplaced_ = true;
  }
  return noted(std::move(outcome), note);
}

Outcome LoaderCommand::reboot(ModuleNode& node) {
  // Returns before any state changes, so the loader keeps running and no restart is requested.
  if (faults_.rebootIgnored) return noted({}, "REBOOT ignored as asked");
  Outcome outcome;
  outcome.restart = true;
  outcome.staysOff = faults_.goneAfterReboot;
  loaderRunning_ = false;
  restoreSerial(node);
  if (faults_.oldFirmwareAfterReboot)
    return noted(std::move(outcome), "REBOOT into the old firmware as asked");
  // The marker is searched for in flash_.written(). Without one, the module still leaves the
  // loader but keeps its old build and version.
  const auto marker = findFirmwareMarker(flash_.written().data(), flash_.written().size());
  if (!marker) return noted(std::move(outcome), "REBOOT, no firmware marker in flash");
  node.device().build = marker->build;
  node.device().version = unpackVersion(marker->packedVersion);
  return noted(std::move(outcome), "REBOOT into build " + std::to_string(marker->build));
}

void LoaderCommand::restoreSerial(ModuleNode& node) {
  if (!serialReplaced_) return;
  node.device().serialNumber = ownSerial_;
  serialReplaced_ = false;
}

// A restart ends the transfer but keeps the loader, its flash, the RAM blocks and any pending LOAD
// answer.
void LoaderCommand::restart() { endTransfer(); }

// A power cycle also forgets a pending LOAD answer and the RAM blocks, but loaderRunning_ and
// flash survive it.
void LoaderCommand::powerCycle() {
  endTransfer();
  announceLoad_ = false;
  ram_.clear();
  ramUsed_ = 0;
}

// Sends the deferred LOAD answer on the first link start after an AfterRestart LOAD, and only
// then.
Outcome LoaderCommand::linkStarted(ModuleNode& node) {
  if (!announceLoad_) return {};
  announceLoad_ = false;
  return Outcome::single(reply(node, loaderRequest::load));
}

void LoaderCommand::endTransfer() {
  prepared_ = false;
  piece_.clear();
  sum_ = 0;
}

// LoaderBlocks faults apply only before the loader runs, FirmwarePieces faults only while it runs,
// and Any applies them in both modes.
bool LoaderCommand::faultsApply() const {
  switch (faults_.transfer) {
    case LoaderFaults::Transfer::LoaderBlocks: return !loaderRunning_;
    case LoaderFaults::Transfer::FirmwarePieces: return loaderRunning_;
    case LoaderFaults::Transfer::Any: break;
  }
  return true;
}

LoaderCommand& loaderOf(ModuleNode& node) {
  // dynamic_cast yields null when another handler owns 0x5F, and that is turned into the
  // exception.
  auto* loader = dynamic_cast<LoaderCommand*>(node.handler(kLoaderCommand));
  if (!loader) throw std::logic_error("this module's loader command was replaced");
  return *loader;
}

bool runsItsLoader(const ModuleNode& node) {
  // Same lookup as loaderOf, but a replaced handler gives false instead of throwing.
  const auto* loader = dynamic_cast<const LoaderCommand*>(node.handler(kLoaderCommand));
  return loader && loader->loaderRunning();
}

}  // namespace virtualmodule
