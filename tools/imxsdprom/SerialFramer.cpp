/*
 * Splits the host's byte stream in two. Bytes go to the core's data phase while data is owed and
 * no command is half built; otherwise they fill a 16-byte command buffer, from which a leading
 * association pattern is peeled off first.
 */
#include "SerialFramer.h"

#include <algorithm>
#include <iterator>

namespace imxsdprom {

SerialFramer::SerialFramer(SdpRomCore& core, Output output)
    : core_(core), output_(std::move(output)) {
  core_.attach(*this);
}

SerialFramer::~SerialFramer() { core_.detach(); }

void SerialFramer::fromHost(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (command_.empty() && core_.dataOwed() > 0) {
      const size_t taken = core_.data(bytes, count);
      bytes += taken;
      count -= taken;
      continue;
    }
    const size_t taken = std::min(count, kCommandBytes - command_.size());
    command_.insert(command_.end(), bytes, bytes + taken);
    bytes += taken;
    count -= taken;
    // The association is 4 bytes that no command starts with.
    if (command_.size() >= sizeof kAssociation &&
        std::equal(std::begin(kAssociation), std::end(kAssociation), command_.begin())) {
      core_.associate(command_.data(), sizeof kAssociation);
      const std::vector<uint8_t> rest(command_.begin() + sizeof kAssociation, command_.end());
      command_.clear();
      // Bytes after the association are fed back through, so they may start a command or carry
      // data.
      if (!rest.empty()) fromHost(rest.data(), rest.size());
    } else if (command_.size() == kCommandBytes) {
      core_.command(command_.data());
      command_.clear();
    }
  }
}

// The reply kind is dropped: association echoes, security words and answers all go out as plain
// bytes.
void SerialFramer::reply(ReplyKind, const std::vector<uint8_t>& bytes) { output_(bytes); }

}  // namespace imxsdprom
