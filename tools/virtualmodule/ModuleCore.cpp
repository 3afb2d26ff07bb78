/*
 * Runs the modules behind one host link. Host bytes pass through framer_, each frame is logged,
 * and data packets go to the ModuleNode at their address; the node's Outcome replies are then
 * shaped by the link-level Faults and written to the attached HostSink. One mutex guards all
 * state: public methods lock it, and the private and ...Locked helpers expect it held. tick drives
 * the heartbeat, releases delayed replies and lets nodes send unprompted, but only on a started
 * link. A drop or restart clears sink_ and the per-link state, and nothing more is written until
 * attach is called again.
 */
#include "ModuleCore.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "UeiCodec.h"

namespace virtualmodule {

namespace {

// handleData treats a two-byte command-0 packet to the primary address as a heartbeat answer,
// never as a node request.
constexpr uint8_t kHeartbeatCommand = 0;

// Gives, for example, "no module at 0x12".
std::string addressNote(const char* text, uint8_t address) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s 0x%02X", text, address);
  return buffer;
}

// Shrinking stops at empty: 3 bytes with -5 gives 0 bytes. Growing pads with zeros and stops at
// kMaxPayload.
void changeLength(Packet& packet, int change) {
  if (change < 0) {
    packet.payload.resize(packet.payload.size() -
                          std::min<size_t>(packet.payload.size(), size_t(-change)));
  } else {
    packet.payload.resize(std::min<size_t>(kMaxPayload, packet.payload.size() + size_t(change)), 0);
  }
}

// Only outcomes with two or more replies are altered. Swap exchanges the first two. Skip rewrites
// the low seven bits of each later reply's last byte to i + 1 and keeps its top bit, so reply 1
// carries 2 and reply 2 carries 3.
void misnumber(std::vector<Packet>& replies, Faults::Sequence sequence) {
  if (replies.size() < 2) return;
  if (sequence == Faults::Sequence::Swap) std::swap(replies[0], replies[1]);
  if (sequence == Faults::Sequence::Skip) {
    for (size_t i = 1; i < replies.size(); ++i) {
      uint8_t& last = replies[i].payload.back();
      last = uint8_t((last & 0x80) | ((i + 1) & 0x7F));
    }
  }
}

}  // namespace

// Runs before the object is shared, so the primary node is inserted without the lock.
ModuleCore::ModuleCore(DeviceModel primary) : primaryAddress_(primary.moduleAddress) {
  if (primaryAddress_ == 0 || (primaryAddress_ & 1))
    throw std::invalid_argument("module address must be even and not 0");
  nodes_[primaryAddress_] = std::make_unique<ModuleNode>(std::move(primary));
}

// Every added module gets the primary's address as its routerAddress. A taken address, including
// the primary's own, is refused.
void ModuleCore::addModule(DeviceModel device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t address = device.moduleAddress;
  if (address == 0 || (address & 1) || nodes_.count(address))
    throw std::invalid_argument("module address must be even, not 0 and not taken");
  device.routerAddress = primaryAddress_;
  nodes_[address] = std::make_unique<ModuleNode>(std::move(device));
}

// A previous sink is replaced without being told, and the new link starts from a clean link state.
void ModuleCore::attach(HostSink& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) event("connection replaced");
  sink_ = &sink;
  resetLinkState();
  event("connected");
}

void ModuleCore::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sink_) return;
  sink_ = nullptr;
  resetLinkState();
  event("disconnected");
}

// Clears what belongs to one link: partial framer input, pending delayed replies, the started flag
// and the heartbeat sequence, which starts again at value 0. heartbeatStats_ is kept across links.
void ModuleCore::resetLinkState() {
  framer_.reset();
  delayed_.clear();  // a dropped link takes what was still on its way with it
  linkStarted_ = false;
  heartbeatOutstanding_ = false;
  heartbeatValue_ = 0;
  nextHeartbeat_ = {};
}

void ModuleCore::fromHost(const uint8_t* bytes, size_t count, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostFramer::Frame> frames;
  // Every frame completed by this chunk is parsed before any of them is handled.
  framer_.feed(bytes, count, now, frames);
  for (const auto& frame : frames) {
    // A dropped link takes the rest of what was in flight with it.
    if (!sink_) break;
    handleFrame(frame, now);
  }
}

void ModuleCore::handleFrame(const HostFramer::Frame& frame, Clock::time_point now) {
  using Kind = HostFramer::Kind;
  using Direction = TrafficEntry::Direction;
  switch (frame.kind) {
    case Kind::Garbage: record(Direction::FromHost, frame.bytes, "garbage"); return;
    case Kind::AddressQuery:
      record(Direction::FromHost, frame.bytes, "address query");
      // A silent module leaves the address query unanswered.
      if (faults_.silent) return event("silent: address withheld");
      // The address answer is an empty packet from the primary address.
      write(Packet{primaryAddress_, {}}.serialize());
      return;
    case Kind::LinkControl: {
      // The first payload byte controls the link: 1 starts it, 0 stops it, and any other value is
      // only logged.
      const uint8_t value = frame.packet.payload[0];
      record(Direction::FromHost, frame.bytes,
             value == 1   ? "link start"
             : value == 0 ? "link stop"
                          : "link control");
      if (value == 0) {
        linkStarted_ = false;
        // Stopping forgets an unanswered heartbeat, so it is not counted as missed later.
        heartbeatOutstanding_ = false;
      } else if (value == 1) {
        linkStarted_ = true;
        // With nextHeartbeat_ cleared, tickLocked sets the first heartbeat one interval from now
        // instead of sending it at once.
        nextHeartbeat_ = {};
        tickLocked(now);  // schedules the first heartbeat
        if (faults_.garbageOnLinkStart && !faults_.silent) write(faults_.garbage, "garbage");
        // Only the primary node hears of the link start, and its replies pass through the same
        // reply faults as any other reply.
        Outcome said = nodes_.at(primaryAddress_)->linkStarted();
        sendReplies(said, now);
      }
      return;
    }
    case Kind::Data:
      record(Direction::FromHost, frame.bytes, {});
      handleData(frame.packet, now);
      return;
  }
}

void ModuleCore::handleData(const Packet& packet, Clock::time_point now) {
  // Heartbeat answers skip both the packet-drop count and node handling.
  if (packet.address == primaryAddress_ && packet.payload.size() == 2 &&
      packet.payload[0] == kHeartbeatCommand)
    return handleHeartbeatAnswer(packet.payload[1]);

  // Counts the other data packets; the N-th is dropped unhandled, and the fault then switches
  // itself off.
  if (faults_.dropAfterPackets > 0 && ++dataPackets_ >= faults_.dropAfterPackets) {
    faults_.dropAfterPackets = 0;
    dataPackets_ = 0;
    return dropLinkLocked("fault");
  }

  auto found = nodes_.find(packet.address);
  if (found == nodes_.end()) {
    // For an absent address, answerAbsent sends a NotFound error only when the payload parses as a
    // request; otherwise only an event is logged.
    auto request = parseUeiRequest(packet.payload);
    if (faults_.answerAbsent && request) {
      Outcome outcome;
      outcome.replies.push_back(ueiErrorReply(packet.address, *request, ErrorCode::NotFound));
      return sendReplies(outcome, now);
    }
    return event(addressNote("no module at", packet.address));
  }
  ModuleNode& node = *found->second;
  Outcome outcome = node.handle(packet.payload);
  if (!outcome.note.empty()) event(outcome.note);
  if (outcome.replies.empty()) event("no reply");
  // The stray byte goes out ahead of the replies, and only when there are replies.
  if (faults_.strayByte.due(packet.payload) && !outcome.replies.empty() && !faults_.silent)
    write({StrayByte::kByte}, "stray byte");
  sendReplies(outcome, now);
  // The restart comes after the replies are sent, so an answer such as LOAD's reaches the host
  // before the link goes down.
  if (outcome.restart) {
    node.restart();
    event(addressNote("restart of", packet.address));
    // The module on the link takes the link down with it; those behind it just start over.
    if (packet.address == primaryAddress_) return restartLinkLocked(!outcome.staysOff);
  }
  // A drop asked for as a fault takes the host's link down whichever module played it: for a
  // module behind the router that is the router's link.
  if (outcome.dropLink) dropLinkLocked("fault");
}

// Any answer that is unexpected or does not match counts as wrong. Since a new heartbeat
// overwrites expectedAnswer_, a late answer to a missed one also counts as wrong.
void ModuleCore::handleHeartbeatAnswer(uint8_t value) {
  if (heartbeatOutstanding_ && value == expectedAnswer_) {
    ++heartbeatStats_.answered;
    event("heartbeat answered");
  } else {
    ++heartbeatStats_.wrong;
    event("heartbeat answer wrong");
  }
  heartbeatOutstanding_ = false;
}

// For each reply, in order: a length change keyed by the first payload byte (0 for an empty
// payload), one garbage burst while garbageBeforeReplies lasts, then either an immediate write or
// an entry in delayed_ keyed by its due time. Silent withholds all of it.
void ModuleCore::sendReplies(Outcome& outcome, Clock::time_point now) {
  if (outcome.replies.empty()) return;
  if (faults_.silent) return event("silent: reply withheld");
  if (outcome.sequenced) misnumber(outcome.replies, faults_.sequence);
  for (Packet& reply : outcome.replies) {
    auto change = faults_.lengthChange.find(reply.payload.empty() ? 0 : reply.payload[0]);
    if (change != faults_.lengthChange.end()) changeLength(reply, change->second);
    if (faults_.garbageBeforeReplies > 0) {
      --faults_.garbageBeforeReplies;
      write(faults_.garbage, "garbage");
    }
    auto delay = faults_.replyDelayMs.find(reply.address);
    if (delay != faults_.replyDelayMs.end())
      delayed_.emplace(now + std::chrono::milliseconds(delay->second), reply.serialize());
    else
      write(reply.serialize());
  }
}

// delayed_ is kept in due-time order, so releasing from the front stops at the first reply not yet
// due.
void ModuleCore::sendDelayed(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    write(delayed_.begin()->second, "delayed");
    delayed_.erase(delayed_.begin());
  }
}

// The heartbeat runs first, then delayed replies, then unprompted node packets. The node packets
// skip sendReplies, so reply faults never touch them.
void ModuleCore::tick(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  tickLocked(now);
  sendDelayed(now);
  // Modules speak by themselves only on a link the host has started.
  if (!sink_ || !linkStarted_ || faults_.silent) return;
  for (auto& node : nodes_)
    for (const Packet& packet : node.second->tick(now).replies) write(packet.serialize());
}

// The interval is heartbeatTenths times 100 ms (5 gives 500 ms), and 0 turns heartbeats off. A
// heartbeat still outstanding when the next is due counts as missed. The expected answer is the
// sent value plus 2 in uint8_t: 254 expects 0.
void ModuleCore::tickLocked(Clock::time_point now) {
  const uint8_t tenths = nodes_.at(primaryAddress_)->device().heartbeatTenths;
  if (!sink_ || !linkStarted_ || tenths == 0 || faults_.silent) return;
  const auto interval = std::chrono::milliseconds(100 * tenths);
  if (nextHeartbeat_ == Clock::time_point{}) nextHeartbeat_ = now + interval;
  if (now < nextHeartbeat_) return;
  if (heartbeatOutstanding_) {
    ++heartbeatStats_.missed;
    event("heartbeat missed");
  }
  ++heartbeatStats_.sent;
  expectedAnswer_ = uint8_t(heartbeatValue_ + 2);
  heartbeatOutstanding_ = true;
  write(Packet{primaryAddress_, {kHeartbeatCommand, heartbeatValue_}}.serialize(), "heartbeat");
  ++heartbeatValue_;
  nextHeartbeat_ = now + interval;
}

// With no sink nothing is sent or logged. Otherwise the bytes are logged after the sink receives
// them.
void ModuleCore::write(const std::vector<uint8_t>& bytes, std::string note) {
  if (!sink_) return;
  sink_->toHost(bytes);
  record(TrafficEntry::Direction::ToHost, bytes, std::move(note));
}

// Entries are stamped with Clock::now(), not the time the caller passed in.
void ModuleCore::record(TrafficEntry::Direction direction, std::vector<uint8_t> bytes,
                        std::string note) {
  traffic_.add(TrafficEntry{direction, std::move(bytes), std::move(note), Clock::now()});
}

// Tells the sink to drop, then forgets it. A second drop, or a drop with no sink attached, does
// nothing.
void ModuleCore::dropLinkLocked(const char* reason) {
  if (!sink_) return;
  event(std::string("drop link: ") + reason);
  sink_->dropLink();
  sink_ = nullptr;
  resetLinkState();
}

// Unlike dropLinkLocked, this lets the sink know whether the module comes back.
void ModuleCore::restartLinkLocked(bool comesBack) {
  if (!sink_) return;
  event(comesBack ? "drop link: restart" : "drop link: restart, staying off");
  sink_->restartLink(comesBack);
  sink_ = nullptr;
  resetLinkState();
}

void ModuleCore::sendGarbage(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  write(bytes, "garbage");
}

void ModuleCore::dropLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLinkLocked("asked");
}

// Every node is power-cycled even with no link attached; the link restart then does nothing.
void ModuleCore::powerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  event("power cycle");
  for (auto& node : nodes_) node.second->powerCycle();
  restartLinkLocked(true);
}

void ModuleCore::note(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  event(std::move(text));
}

void ModuleCore::withModule(uint8_t address, const std::function<void(ModuleNode&)>& action) {
  std::lock_guard<std::mutex> lock(mutex_);
  action(*nodes_.at(address));
}

DeviceModel ModuleCore::device(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.at(address)->device();
}

Faults ModuleCore::faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// Resetting dataPackets_ makes a new dropAfterPackets count from the next data packet.
void ModuleCore::setFaults(Faults faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = std::move(faults);
  dataPackets_ = 0;
}

bool ModuleCore::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_ != nullptr;
}

bool ModuleCore::linkStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return linkStarted_;
}

HeartbeatStats ModuleCore::heartbeats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heartbeatStats_;
}

std::vector<TrafficEntry> ModuleCore::traffic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return traffic_.entries();
}

// Rebuilds packets from logged host data frames, which are the entries with an empty note. The
// first byte is the address, and the payload runs from the third byte on.
std::vector<Packet> ModuleCore::packetsFromHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Packet> packets;
  for (const auto& entry : traffic_.entries())
    if (entry.direction == TrafficEntry::Direction::FromHost && entry.note.empty())
      packets.push_back(Packet{entry.bytes[0], {entry.bytes.begin() + 2, entry.bytes.end()}});
  return packets;
}

void ModuleCore::clearTraffic() {
  std::lock_guard<std::mutex> lock(mutex_);
  traffic_.clear();
}

// The observer is set under the lock that record also runs under.
void ModuleCore::setTrafficObserver(std::function<void(const TrafficEntry&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  traffic_.setObserver(std::move(observer));
}

}  // namespace virtualmodule
