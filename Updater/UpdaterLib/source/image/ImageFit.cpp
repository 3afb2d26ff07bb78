/*
 * Holds the rules that decide whether a loaded image belongs to a device. Each returns a Failure
 * tagged with the image's filename, or an empty one when the rule holds.
 */
#include "ImageFit.h"

#include <cstdio>

namespace image_fit {

namespace {

std::string _hex(uint32_t value) {
  // Eight hex digits plus the terminator fit here; 0x1A2B prints as 00001A2B.
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

Failure _misfit(const BirdFile& image, aErr code, const std::string& reason) {
  return std::move(Failure(code, reason).Within(image.GetFilename()));
}

}  // namespace

Failure ForDevice(const BirdFile& image, uint32_t serialNumber) {
  // An empty image is refused before the generic test, so even a generic image needs blocks.
  if (image.GetBlocks().empty()) return _misfit(image, aErrParse, "it holds no blocks");
  if (image.NeedsSerialPatch()) return Failure();
  const uint32_t madeFor = image.GetSerialNumber();
  // A non-generic image whose serial is zero leaves no device to compare against.
  if (madeFor == 0) {
    return _misfit(image, aErrMode,
                   "it is not generic and names no device (its descriptor holds no serial "
                   "number)");
  }
  if (madeFor != serialNumber) {
    return _misfit(image, aErrMode,
                   "it is made for device " + _hex(madeFor) + ", not " + _hex(serialNumber));
  }
  return Failure();
}

Failure ForModel(const BirdFile& image, const std::string& model) {
  if (image.ValidateModel(model.c_str())) return Failure();
  const std::string madeFor = image.GetModel();
  // A descriptor naming another model reports that name; otherwise the message tells a missing
  // descriptor apart from an empty model field.
  if (!madeFor.empty()) {
    return _misfit(image, aErrMode, "it is made for model " + madeFor + ", not " + model);
  }
  const bool described = !image.FindBlocks(BirdFile::BLOCK_TYPE_DESCRIPTOR).empty();
  return _misfit(image, aErrMode,
                 std::string(described ? "its descriptor names no model"
                                       : "it has no descriptor to name its model") +
                     " (the device is a " + model + ")");
}

Failure WriteSerialNumber(BirdFile& image, uint32_t serialNumber) {
  if (image.ReplaceSerialNumber(serialNumber)) return Failure();
  return _misfit(image, aErrRange,
                 "no firmware image holds the addresses its serial number goes to (" +
                     _hex(image.GetSerialNumberOffset()) + ", " +
                     _hex(image.GetDescriptorOffset()) + ")");
}

}  // namespace image_fit
