#include "ImageFit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BirdWriter.h"
#include "ScratchDir.h"

namespace bw = birdwriter;

namespace {

// The model rule as the module's model name meets the image's descriptor. The name is compared
// over its own length only, so a descriptor may name more after it; an image that names no
// model fits no model.
TEST(ImageFit, ModelIsTheDescriptorsAsFarAsTheDevicesNameGoes) {
  ScratchDir dir("imagefit");
  const std::vector<bw::Block> firmware = {bw::FirmwareBlock(0, bw::ImageBytes(64))};
  struct Case {
    const char* name;
    std::vector<bw::Block> extra;  // after the firmware block
    std::string model;             // the device's
    std::string reason;            // after "PATH: "; empty when the image fits
  };
  const Case cases[] = {
      {"same", {bw::DescriptorBlock(1, "1.0.0", 0x40F5849A, "Tamsel")}, "Tamsel", ""},
      {"longer in the file",
       {bw::DescriptorBlock(1, "1.0.0", 0x40F5849A, "Tamsel2")},
       "Tamsel",
       ""},
      {"another",
       {bw::DescriptorBlock(1, "1.0.0", 0x40F5849A, "Rushel")},
       "Tamsel",
       "it is made for model Rushel, not Tamsel"},
      {"shorter in the file",
       {bw::DescriptorBlock(1, "1.0.0", 0x40F5849A, "Tam")},
       "Tamsel",
       "it is made for model Tam, not Tamsel"},
      {"blank",
       {bw::DescriptorBlockText("1", "1.0.0", "40F5849A", "")},
       "Tamsel",
       "its descriptor names no model (the device is a Tamsel)"},
      {"no descriptor",
       {bw::SerialOffsetsBlock(0x20, 0x30)},
       "Tamsel",
       "it has no descriptor to name its model (the device is a Tamsel)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bw::Block> blocks = firmware;
    blocks.insert(blocks.end(), c.extra.begin(), c.extra.end());
    const std::string path = dir / "image.bird";
    ASSERT_TRUE(bw::WriteFile(path, blocks));
    const Failure misfit = image_fit::ForModel(BirdFile(path), c.model);
    EXPECT_EQ(misfit.Failed(), !c.reason.empty());
    EXPECT_EQ(misfit.Text(), c.reason.empty() ? "" : path + ": " + c.reason);
  }
}

}  // namespace
