/*
 * Turns host reports into core calls by their ID and turns the core's replies into reports. It
 * attaches to the core on construction and detaches on destruction, so replies arrive only while
 * it lives.
 */
#include "HidFramer.h"

#include <algorithm>

namespace imxsdprom {

namespace {

constexpr uint8_t kCommandReport = 1;
constexpr uint8_t kDataReport = 2;
constexpr uint8_t kSecurityReport = 3;
constexpr uint8_t kAnswerReport = 4;

}  // namespace

HidFramer::HidFramer(SdpRomCore& core, Output output) : core_(core), output_(std::move(output)) {
  core_.attach(*this);
}

HidFramer::~HidFramer() { core_.detach(); }

void HidFramer::fromHost(const uint8_t* report, size_t length) {
  if (length == 0) return;
  // A command report needs more than kCommandBytes bytes; shorter ones, and reports with any other
  // ID, are dropped.
  if (report[0] == kCommandReport && length > kCommandBytes)
    core_.command(report + 1);
  else if (report[0] == kDataReport)
    core_.data(report + 1, length - 1);
}

void HidFramer::reply(ReplyKind kind, const std::vector<uint8_t>& bytes) {
  if (kind == ReplyKind::SecurityMode) {
    std::vector<uint8_t> report(1 + bytes.size(), kSecurityReport);
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    output_(report);
    return;
  }
  // Split into 64-byte chunks, each with its own zero-padded report: 100 bytes give two 65-byte
  // reports holding 64 and 36 bytes. Empty bytes give no report.
  for (size_t at = 0; at < bytes.size(); at += kAnswerReportBytes - 1) {
    std::vector<uint8_t> report(kAnswerReportBytes, 0);
    report[0] = kAnswerReport;
    const size_t n = std::min(bytes.size() - at, kAnswerReportBytes - 1);
    std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n),
              report.begin() + 1);
    output_(report);
  }
}

}  // namespace imxsdprom
