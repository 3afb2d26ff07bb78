#pragma once

#include "SDPLoader.h"

typedef struct hid_device_ hid_device;

// The boot ROM's USB HID device: commands and image data go out as output reports 1 and 2;
// each answer comes back as input report 3 (security word) and input report 4 (status or
// data), collected into one 70-byte response.
class HID_SDPLoader : public SDPLoader_Interface {
 public:
  HID_SDPLoader(uint16_t vendorId, uint16_t productId);
  ~HID_SDPLoader() override;
  HID_SDPLoader(const HID_SDPLoader&) = delete;
  HID_SDPLoader& operator=(const HID_SDPLoader&) = delete;

  bool init() override;
  ssize_t writeData(const std::vector<uint8_t>& report) override;
  ssize_t readData(std::vector<uint8_t>& buffer, int timeoutMs) override;
  bool getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                         uint32_t& word) override;

 private:
  hid_device* handle_ = nullptr;
  uint16_t vendorId_;
  uint16_t productId_;
};
