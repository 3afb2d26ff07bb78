/*
 * Carries Serial Download Protocol traffic to the boot ROM's USB HID device through hidapi. init
 * opens the device once by vendor and product ID. writeData hands each report to hid_write
 * unchanged. readData gathers the input reports of one answer into one buffer, cutting report 3
 * down to its five bytes. That lays out the 70 bytes that getDataFromBuffer expects, with report
 * 4's data starting at byte 6.
 */
#include "HID_SDPLoader.h"

#include <hidapi.h>

#include "AccessHints.h"
#include "Log.h"

namespace {

constexpr uint8_t kSecurityReport = 3;
constexpr size_t kSecurityReportBytes = 5;  // report ID and the security word
constexpr size_t kResponseBytes = kSecurityReportBytes + MAX_READ_BYTES;
constexpr size_t kWordOffset = 6;  // past report 3 and the ID of report 4
constexpr size_t kLastIndex = 15;
// A command is answered with two reports; a device that goes on talking must not hold the
// reader for ever.
constexpr int kMostReportsPerRead = 32;

}  // namespace

HID_SDPLoader::HID_SDPLoader(uint16_t vendorId, uint16_t productId)
    : vendorId_(vendorId), productId_(productId) {}

HID_SDPLoader::~HID_SDPLoader() {
  if (handle_) hid_close(handle_);
  hid_exit();
}

bool HID_SDPLoader::init() {
  if (handle_) return true;
  if (hid_init() != 0) return false;
  handle_ = hid_open(vendorId_, productId_, nullptr);
  Log::log(DEBUG_iMXSerial, "handle: %p\n", static_cast<void*>(handle_));
  if (handle_ == nullptr) access_hints::HidDevice(vendorId_, productId_);
  return handle_ != nullptr;
}

ssize_t HID_SDPLoader::writeData(const std::vector<uint8_t>& report) {
  if (!handle_ || report.empty()) return -1;
  return hid_write(handle_, report.data(), report.size());
}

ssize_t HID_SDPLoader::readData(std::vector<uint8_t>& buffer, int timeoutMs) {
  if (!handle_) return -1;
  ssize_t total = 0;
  // Collection ends at the first read that times out or fails, so a normal answer of two reports
  // ends on the third read.
  for (int reports = 0; reports < kMostReportsPerRead; reports++) {
    unsigned char block[MAX_READ_BYTES] = {};
    int count = hid_read_timeout(handle_, block, sizeof block, timeoutMs);
    if (count <= 0) break;
    size_t length = static_cast<size_t>(count);
    // A 65-byte report 3 is cut to 5 bytes, so with a full report 4 the buffer holds 5 + 65 = 70
    // bytes, which is kResponseBytes.
    if (block[0] == kSecurityReport && length > kSecurityReportBytes) length = kSecurityReportBytes;
    buffer.insert(buffer.end(), block, block + length);
    total += static_cast<ssize_t>(length);
  }
  return total;
}

bool HID_SDPLoader::getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                                      uint32_t& word) {
  // Only a response of exactly 70 bytes is accepted, so an answer with a report missing or
  // repeated yields no word.
  if (response.size() != kResponseBytes || index > kLastIndex) return false;
  // The four bytes are ORed in least significant first, so the caller must zero word beforehand.
  for (int byte = 3; byte >= 0; byte--)
    word |= static_cast<uint32_t>(response[index + kWordOffset + byte]) << (8 * byte);
  return true;
}
