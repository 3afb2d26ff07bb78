/*
 * Answers the host's stream control requests and produces the samples the module sends unprompted.
 * handle adds or removes 32-bit stream keys in enabled_ on writes, after checking the refusals in
 * the device's StreamSettings. tick turns the configured burst and rate into calls to round. Each
 * round emits one packet, or a packet set for bytes values, for every StreamedValue that an
 * enabled key covers. rounds_ drives each value's progression, while settings.timestamp is shared
 * and advances once per round; restart clears subscriptions and the schedule but keeps rounds_
 * counting.
 */
#include "StreamEntity.h"

#include <algorithm>

#include "ModuleNode.h"
#include "UeiCodec.h"

namespace virtualmodule {

namespace {

constexpr uint8_t kStreamedBit = 0x40;
constexpr uint8_t kAny = 0xFF;
constexpr uint8_t kBytesType = 4;
constexpr size_t kBytesPerPacket = 24;  // 28 minus command, option, specifier and sequence byte
// A module that fell behind its rate catches up by at most this many rounds at once.
constexpr unsigned kMostRoundsPerTick = 50;

// Types 1 and 5 take one byte and 2 and 6 take two; every other type, including 3 and 7, takes
// four.
unsigned valueWidth(uint8_t type) {
  switch (type) {
    case 1:
    case 5: return 1;
    case 2:
    case 6: return 2;
    default: return 4;
  }
}

// A key byte of 0xFF matches any field value, so one key can cover a whole command or option.
bool fieldCovers(uint8_t enabled, uint8_t field) { return enabled == kAny || enabled == field; }

// Builds the command, option, index with the streamed bit and type as a 4-byte header, then the
// subindex for types 5 and up, an 8-byte big-endian timestamp, the value and a closing 0. For
// example, type 2 gives 4 + 8 + 2 + 1 = 15 payload bytes.
Packet sample(uint8_t address, const StreamedValue& streamed, uint32_t value, uint64_t timestamp) {
  Packet packet{
      address,
      {streamed.command, streamed.option, uint8_t(streamed.index | kStreamedBit), streamed.type}};
  std::vector<uint8_t>& payload = packet.payload;
  if (streamed.type >= 5) payload.push_back(streamed.subindex);
  appendBigEndian(payload, uint32_t(timestamp >> 32), 4);
  appendBigEndian(payload, uint32_t(timestamp), 4);
  appendBigEndian(payload, value, valueWidth(streamed.type));
  if (streamed.lengthChange > 0) payload.insert(payload.end(), size_t(streamed.lengthChange), 0);
  if (streamed.lengthChange < 0)
    payload.resize(payload.size() - std::min(payload.size(), size_t(-streamed.lengthChange)));
  payload.push_back(0);
  // A cap this low can cut off the closing 0 as well.
  if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);
  return packet;
}

// Every packet ends with its sequence byte, with the top bit while more follow.
std::vector<Packet> bytesValue(uint8_t address, const StreamedValue& streamed, uint32_t value) {
  std::vector<Packet> packets;
  uint8_t sequence = 0;
  // With byteCount 48 this makes two packets at offsets 0 and 24, with sequence bytes 0x80 and
  // 0x01. A byteCount of 0 makes no packets at all.
  for (size_t offset = 0; offset < streamed.byteCount; offset += kBytesPerPacket, ++sequence) {
    Packet packet{address,
                  {streamed.command, streamed.option, uint8_t(streamed.index | kStreamedBit)}};
    const size_t end = std::min(streamed.byteCount, offset + kBytesPerPacket);
    // Each byte is the low byte of value plus its offset, so value 5 gives 05 06 07 and so on, and
    // each round's new value shifts the whole pattern.
    for (size_t i = offset; i < end; ++i) packet.payload.push_back(uint8_t(value + i));
    packet.payload.push_back(uint8_t((sequence & 0x7F) | (end < streamed.byteCount ? 0x80 : 0)));
    packets.push_back(std::move(packet));
  }
  return packets;
}

}  // namespace

Outcome StreamEntity::handle(ModuleNode& node, const std::vector<uint8_t>& payload) {
  const auto request = parseUeiRequest(payload);
  // Payloads that do not parse as requests get no reply at all.
  if (!request) return {};
  const uint8_t address = node.address();
  auto error = [&](ErrorCode code) {
    return Outcome::single(ueiErrorReply(address, *request, code));
  };
  if (request->index != 0) return error(ErrorCode::IndexRange);
  // A request with both read and write bits, or with neither, is rejected.
  if (request->read == request->write) return error(ErrorCode::Param);
  if (request->read) {
    if (request->option != streamOption::enable) return error(ErrorCode::InvalidOption);
    if (!request->rest.empty()) return error(ErrorCode::Size);
    // A read answers a single byte: 1 while any key is enabled, else 0.
    return Outcome::single(ueiValueReply(address, *request, enabled_.empty() ? 0 : 1, 1));
  }
  if (request->option != streamOption::enable && request->option != streamOption::disable)
    return error(ErrorCode::InvalidOption);
  if (request->rest.size() != 4) return error(ErrorCode::Size);
  const uint32_t key = readBigEndian(request->rest.data(), 4);
  // The key's top byte must be this module's address; for example, address 0x06 with command 0x5D,
  // option 1 and index 0 is key 0x065D0100.
  if ((key >> 24) != address) return error(ErrorCode::Param);
  if (request->option == streamOption::enable) {
    const auto& refusals = node.device().streams.refusals;
    auto refused = refusals.find(key & 0xFFFFFF);
    if (refused != refusals.end()) return error(refused->second);
    // enabled_ is a set, so enabling a key twice has no extra effect, and disabling a key that was
    // never enabled is harmless.
    enabled_.insert(key);
  } else {
    enabled_.erase(key);
  }
  // The change to enabled_ above stands even when no acknowledgement is sent.
  if (node.device().streams.controlUnanswered) return {};
  return Outcome::single(
      Packet{address, {request->command, request->replyOption(), request->index}});
}

// Enable is accepted with any access, but disable is refused when the read bit is set.
ErrorCode StreamEntity::checkUEI(uint8_t option, uint8_t index, uint8_t access) const {
  if (index != 0) return ErrorCode::IndexRange;
  if (option == streamOption::enable) return ErrorCode::None;
  if (option != streamOption::disable) return ErrorCode::InvalidOption;
  return (access & kReadBit) ? ErrorCode::Mode : ErrorCode::None;
}

// Clearing nextRound_ makes the next enabled tick start its schedule afresh at that tick. rounds_
// is kept, so the streamed values carry on from where they were.
void StreamEntity::restart() {
  enabled_.clear();
  nextRound_ = {};
}

Outcome StreamEntity::linkStarted(ModuleNode&) {
  restart();
  return {};
}

bool StreamEntity::covered(uint8_t module, const StreamedValue& value) const {
  for (uint32_t key : enabled_)
    if ((key >> 24) == module && fieldCovers(uint8_t(key >> 16), value.command) &&
        fieldCovers(uint8_t(key >> 8), value.option) && fieldCovers(uint8_t(key), value.index))
      return true;
  return false;
}

// value + step * rounds_ wraps modulo 2^32. rounds_ and the timestamp advance even when no value
// is covered.
Outcome StreamEntity::round(ModuleNode& node) {
  StreamSettings& settings = node.device().streams;
  Outcome outcome;
  for (const StreamedValue& streamed : settings.values) {
    if (!covered(node.address(), streamed)) continue;
    const uint32_t value = streamed.value + streamed.step * rounds_;
    if (streamed.type == kBytesType) {
      for (Packet& packet : bytesValue(node.address(), streamed, value))
        outcome.replies.push_back(std::move(packet));
    } else {
      outcome.replies.push_back(sample(node.address(), streamed, value, settings.timestamp));
    }
  }
  ++rounds_;
  ++settings.timestamp;
  return outcome;
}

Outcome StreamEntity::tick(ModuleNode& node, Clock::time_point now) {
  Outcome outcome;
  // While nothing is enabled, pending bursts are kept for later and the rate schedule is dropped.
  if (enabled_.empty()) {
    nextRound_ = {};
    return outcome;
  }
  auto append = [&](Outcome sent) {
    outcome.replies.insert(outcome.replies.end(), sent.replies.begin(), sent.replies.end());
  };
  StreamSettings& settings = node.device().streams;
  // The burst is counted down in the shared settings, so each requested round is sent only once.
  for (; settings.burst > 0; --settings.burst) append(round(node));
  if (settings.roundsPerSecond == 0) return outcome;
  // For example, 200 rounds per second gives a period of 5 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                      settings.roundsPerSecond;
  // The first tick with a rate sends a round at once.
  if (nextRound_ == Clock::time_point{}) nextRound_ = now;
  for (unsigned sent = 0; now >= nextRound_ && sent < kMostRoundsPerTick; ++sent) {
    append(round(node));
    nextRound_ += period;
  }
  // A module more than 50 rounds behind, for example after a 1 s stall at 200 rounds per second,
  // sends 50 rounds. It then drops the rest and resumes one period from now.
  if (now >= nextRound_) nextRound_ = now + period;
  return outcome;
}

}  // namespace virtualmodule
