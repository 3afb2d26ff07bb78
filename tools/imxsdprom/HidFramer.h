#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "SdpRomCore.h"

namespace imxsdprom {

// The ROM's USB HID reports: output report 1 carries a command, report 2 data; answers go
// back as input report 3 (the security word, 5 bytes with the ID) and input reports 4 (the
// status or data, 64 bytes each after the ID, zero padded). No I/O of its own.
class HidFramer : private RomSink {
 public:
  using Output = std::function<void(const std::vector<uint8_t>& report)>;

  static constexpr size_t kAnswerReportBytes = 65;

  // Attaches itself to the core until destroyed.
  HidFramer(SdpRomCore& core, Output output);
  ~HidFramer() override;
  HidFramer(const HidFramer&) = delete;
  HidFramer& operator=(const HidFramer&) = delete;

  // One output report, its ID first. Padding after the data a command announced is dropped.
  void fromHost(const uint8_t* report, size_t length);

 private:
  void reply(ReplyKind kind, const std::vector<uint8_t>& bytes) override;

  SdpRomCore& core_;
  Output output_;
};

}  // namespace imxsdprom
