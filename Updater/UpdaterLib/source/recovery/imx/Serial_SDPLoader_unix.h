#pragma once

#include <memory>
#include <string>

#include "SDPLoader.h"

struct PrivateSerial_SDPLoader;

// The boot ROM's serial download port: commands and image bytes go out as they are (without
// the HID report ID) at 115200 baud, 8N1, and each answer is 8 plain bytes: the security
// word, then the status or data word.
class Serial_SDPLoader : public SDPLoader_Interface {
 public:
  explicit Serial_SDPLoader(const std::string& portPath);
  ~Serial_SDPLoader() override;
  Serial_SDPLoader(const Serial_SDPLoader&) = delete;
  Serial_SDPLoader& operator=(const Serial_SDPLoader&) = delete;

  bool init() override;
  // All of the report after its ID, or -1 when the line took nothing for a while.
  ssize_t writeData(const std::vector<uint8_t>& report) override;
  ssize_t readData(std::vector<uint8_t>& buffer, int timeoutMs) override;
  bool getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                         uint32_t& word) override;

  // How long a write may wait for the line to take any byte before it gives up.
  static constexpr int WRITE_STALL_MS = 1000;

 private:
  std::unique_ptr<PrivateSerial_SDPLoader> impl_;
};
