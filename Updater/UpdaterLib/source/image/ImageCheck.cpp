/*
 * Builds an ImageCheck for one file in the order an update would judge it: the file is read and
 * described, the block scan is judged, then the serial-number and model rules run. Each stage
 * fills its part of the check before the next may throw, so a refused file still reports what was
 * read. A Refused keeps its operator line and cause, and any other exception becomes an unknown
 * failure naming the path.
 */
#include "ImageCheck.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "BirdFile.h"
#include "ImageFit.h"
#include "SDPLoader.h"
#include "TransferImage.h"

namespace {

void _describe(const BirdFile& image, ImageCheck& check) {
  check.read = true;
  check.signature = image.GetSignature();
  check.formatVersion = image.GetFileVersion();
  check.payloadSize = image.GetDataSize();
  for (const BirdBlock& block : image.GetBlocks())
    check.blocks.push_back({block.type, block.flags, block.length, block.address});
  check.scanProblem = image.GetScanProblem();
  check.checksum = image.GetChecksum();
  check.hasDescriptor = !image.FindBlocks(BirdFile::BLOCK_TYPE_DESCRIPTOR).empty();
  if (check.hasDescriptor) {
    check.descriptor = {image.GetBuild(), image.GetVersion(), image.GetSerialNumber(),
                        image.GetModel()};
  }
  check.generic = image.NeedsSerialPatch();
  check.serialNumberOffset = image.GetSerialNumberOffset();
  check.descriptorOffset = image.GetDescriptorOffset();
  // The default stands when the file gives no loader-start block, since FindLoaderStart then
  // leaves it unchanged; loaderStartGiven tells the two cases apart.
  check.loaderStart = IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS;
  check.loaderStartGiven = image.FindLoaderStart(check.loaderStart);
}

std::string _fit_line(const ImageCheck& check) {
  char line[64];
  // For example, serial 0x1234 gives " does not fit device 00001234"; the 64-byte buffer holds
  // either line.
  if (check.serialNumber != 0) {
    snprintf(line, sizeof line, " does not fit device %08X", check.serialNumber);
  } else {
    snprintf(line, sizeof line, " fits no device");
  }
  return "Bird file " + check.path + line;
}

// The rules of an update that need no module, each judged on its own; the first one broken, in
// the update's order, decides.
Failure _fit(BirdFile& image, ImageCheck& check) {
  // Without a device asked about, a device-specific image is asked about its own.
  const uint32_t device = check.serialNumber != 0 ? check.serialNumber : image.GetSerialNumber();
  Failure misfit;
  // A generic image gets the device's number written in first, as an update would do; ForDevice
  // runs only after a successful write.
  if (image.NeedsSerialPatch()) misfit = image_fit::WriteSerialNumber(image, device);
  if (!misfit.Failed()) misfit = image_fit::ForDevice(image, device);
  Failure otherModel;
  if (!check.knownModel.empty()) otherModel = image_fit::ForModel(image, check.knownModel);
  check.fitJudged = true;
  check.serialNumberFits = !misfit.Failed();
  // With no known model, modelFits stays false even though no model rule failed.
  check.modelFits = !check.knownModel.empty() && !otherModel.Failed();
  return misfit.Failed() ? misfit : otherModel;
}

}  // namespace

ImageCheck CheckBirdFile(const std::string& path, uint32_t serialNumber,
                         const std::string& knownModel) {
  ImageCheck check;
  check.path = path;
  check.serialNumber = serialNumber;
  check.knownModel = knownModel;
  try {
    std::unique_ptr<BirdFile> image = transfer_image::ReadFile(path);
    _describe(*image, check);
    // This is judged after _describe, so the blocks found before a scan problem are still listed
    // when the file is refused.
    transfer_image::CheckBlocks(*image);
    check.verdict = _fit(*image, check);
    if (check.verdict.Failed()) check.refusal = _fit_line(check);
  } catch (const transfer_image::Refused& refused) {
    check.refusal = refused.what();
    check.verdict = refused.Cause();
  } catch (const std::exception& e) {
    // Out of memory for the file or its payload, say: the file itself may be fine.
    check.refusal = "Could not check bird file " + path;
    check.verdict = Failure(aErrUnknown, e.what()).Within(path);
  }
  return check;
}
