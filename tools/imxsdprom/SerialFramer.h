#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "SdpRomCore.h"

namespace imxsdprom {

// The ROM's serial line: a plain byte stream of association bytes, 16-byte commands and the
// data a command announced; answers go back as plain bytes. No I/O of its own: the transport
// hands in what it read and writes what comes out.
class SerialFramer : private RomSink {
 public:
  using Output = std::function<void(const std::vector<uint8_t>& bytes)>;

  // Attaches itself to the core until destroyed.
  SerialFramer(SdpRomCore& core, Output output);
  ~SerialFramer() override;
  SerialFramer(const SerialFramer&) = delete;
  SerialFramer& operator=(const SerialFramer&) = delete;

  void fromHost(const uint8_t* bytes, size_t count);

 private:
  void reply(ReplyKind kind, const std::vector<uint8_t>& bytes) override;

  SdpRomCore& core_;
  Output output_;
  std::vector<uint8_t> command_;  // a command still coming in
};

}  // namespace imxsdprom
