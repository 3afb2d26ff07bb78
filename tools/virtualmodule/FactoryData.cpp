/*
 * Handles the factory-data command for one module. The control byte picks an area with its low
 * four bits and flags writing, closing and the first packet of a transfer. One Transfer follows
 * the transfer in progress: writes append to it, reads hand out stored bytes in chunks, and close
 * stores the written data only when the counts agree.
 */
#include "FactoryData.h"

#include <algorithm>

#include "ModuleNode.h"

namespace virtualmodule {

namespace {

constexpr uint8_t kAreaMask = 0x0F;
constexpr uint8_t kWriteFlag = 0x10;
constexpr uint8_t kCloseFlag = 0x20;
constexpr uint8_t kFirstFlag = 0x40;
constexpr size_t kChunk = 26;

Outcome reply(uint8_t address, std::vector<uint8_t> payload) {
  return Outcome::single(Packet{address, std::move(payload)});
}

Outcome error(uint8_t address, uint8_t control, ErrorCode error) {
  // Errors echo the area with the top bit set; for example, control 0x53 gives 0x83.
  return reply(address, {kFactoryCommand, uint8_t((control & kAreaMask) | 0x80), code(error)});
}

}  // namespace

Outcome FactoryData::handle(ModuleNode& node, const std::vector<uint8_t>& payload) {
  const uint8_t address = node.address();
  if (payload.size() < 2) return {};
  const uint8_t control = payload[1];
  if (control & kCloseFlag) return close(node, payload);

  const uint8_t area = control & kAreaMask;
  const bool first = (control & kFirstFlag) != 0;
  using Kind = Transfer::Kind;
  if (control & kWriteFlag) {
    // A packet with the first flag starts over. Without that flag, a write packet only continues a
    // write to the same area; any other packet gets a Mode error.
    if (first) transfer_ = Transfer{Kind::Writing, area, 0, {}};
    if (transfer_.kind != Kind::Writing || transfer_.area != area)
      return error(address, control, ErrorCode::Mode);
    // The capacity covers the whole transfer so far. With a capacity of 256 and 250 bytes
    // received, a packet with 8 data bytes makes 258 and is refused without storing any of it.
    if (transfer_.data.size() + payload.size() - 2 > node.device().factoryCapacity)
      return error(address, control, ErrorCode::Overrun);
    transfer_.data.insert(transfer_.data.end(), payload.begin() + 2, payload.end());
    return reply(address, {kFactoryCommand, area});
  }

  if (first) transfer_ = Transfer{Kind::Reading, area, 0, {}};
  if (transfer_.kind != Kind::Reading || transfer_.area != area || payload.size() != 2)
    return error(address, control, ErrorCode::Mode);
  const std::vector<uint8_t>& stored = node.device().factoryData[area];
  // Clamping keeps a read at the end once it gets there. With 30 bytes stored, successive reads
  // give 26 bytes, then 4, then empty replies. An area never written reads as empty, because
  // std::map's operator[] inserts an empty entry.
  const size_t position = std::min(stored.size(), transfer_.count);
  const size_t count = std::min(kChunk, stored.size() - position);
  std::vector<uint8_t> answer{kFactoryCommand, area};
  answer.insert(answer.end(), stored.begin() + position, stored.begin() + position + count);
  transfer_.count += count;
  return reply(address, answer);
}

Outcome FactoryData::close(ModuleNode& node, const std::vector<uint8_t>& payload) {
  const uint8_t address = node.address();
  const uint8_t control = payload[1];
  // The transfer is cleared before any check, so a close that fails also ends the transfer.
  Transfer done = std::move(transfer_);
  transfer_ = Transfer{};
  if (payload.size() != 4) return error(address, control, ErrorCode::ShortCommand);
  const size_t announced = readBigEndian(&payload[2], 2);
  using Kind = Transfer::Kind;
  if (done.kind == Kind::None) return error(address, control, ErrorCode::Mode);
  const size_t travelled = done.kind == Kind::Reading ? done.count : done.data.size();
  if (announced != travelled) return error(address, control, ErrorCode::Size);
  if (done.kind == Kind::Writing) node.device().factoryData[done.area] = std::move(done.data);
  return reply(address, {kFactoryCommand, uint8_t(control & kAreaMask)});
}

}  // namespace virtualmodule
