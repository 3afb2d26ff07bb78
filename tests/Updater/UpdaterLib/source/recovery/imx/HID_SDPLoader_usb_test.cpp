/*
 * Drives the SDP client over its HID transport against an emulated boot ROM behind an emulated
 * hidraw node, checking the reports the ROM receives, its memory and the status codes. SetUp
 * builds the bus, connect() puts the ROM on it and opens the loader, and TearDown destroys them in
 * reverse. The last test uses the answer parser alone, with no device.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HID_SDPLoader.h"
#include "HidSdpRom.h"
#include "SDPLoader.h"
#include "UsbTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is (i * 13 + 5) mod 256, e.g. 5, 18, 31, so a dropped or moved byte shows in the
// comparison.
Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

// hidapi's hidraw backend, unchanged, against the boot ROM emulator behind an emulated
// hidraw node 1FC9:0130.
class HidSdpLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
  }
  // The loader, which holds the opened device, goes before the ROM behind it, and the ROM before
  // the bus it sits on.
  void TearDown() override {
    loader_.reset();
    rom_.reset();
    bus_.reset();
  }

  // init() opens the device by vendor and product ID, so the ROM must be on the bus first.
  void connect(imxsdprom::RomSettings settings = imxsdprom::RomSettings()) {
    rom_ = std::make_unique<HidSdpRom>(*bus_, settings);
    loader_ = std::make_unique<SDPLoader>();
    ASSERT_TRUE(loader_->setLoader(std::make_unique<HID_SDPLoader>(IMX1050::VID, IMX1050::PID)));
    ASSERT_EQ(loader_->init(), SDPLoader::SUCCESS);
  }
  std::vector<Bytes> reports() { return rom_->hid().reportsFromHost(); }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<HidSdpRom> rom_;
  std::unique_ptr<SDPLoader> loader_;
};

TEST_F(HidSdpLoaderTest, LoadsAnImageInReportsOf1025BytesAndStartsIt) {
  connect();
  const Bytes image = pattern(2500);
  ASSERT_EQ(loader_->writeLoader(image, 0x20000000), SDPLoader::SUCCESS);
  EXPECT_EQ(rom_->core().read(0x20000000, image.size()), image);

  std::vector<size_t> sizes;
  for (const Bytes& report : reports()) sizes.push_back(report.size());
  // Probe and write command are report ID plus 16 bytes; 2500 = 1024 + 1024 + 452, each chunk
  // behind a one-byte ID.
  EXPECT_EQ(sizes, (std::vector<size_t>{17, 17, 1025, 1025, 453}));
  EXPECT_EQ(reports()[2][0], 2);

  loader_->startLoader(0x20000000);
  // Jump 0x0B 0x0B with 0x20000000 big-endian, padded to 17 bytes.
  EXPECT_EQ(reports().back(), (Bytes{1, 0x0B, 0x0B, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rom_->core().commands().back().type, imxsdprom::kJumpAddress);
}

TEST_F(HidSdpLoaderTest, ReadsTheFingerprintFromTheFuseWords) {
  imxsdprom::RomSettings settings;
  settings.uniqueId = 0x0123456789ABCDEF;
  connect(settings);
  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_->getFingerprint(fingerprint), SDPLoader::SUCCESS);
  EXPECT_EQ(fingerprint, 0x0123456789ABCDEFu);
}

// The ROM refuses the address at once, but its answer races the host's data reports: seen
// before the last one, the transfer stops there; seen only after it, it is the final answer
// instead of "complete". Either way the load fails.
TEST_F(HidSdpLoaderTest, ARefusedTransferFailsWheneverTheRefusalArrives) {
  connect();
  const int result = loader_->writeLoader(pattern(3000), 0x60000000);
  EXPECT_TRUE(result == SDPLoader::TRANSFER_REJECTED || result == SDPLoader::TRANSFER_FAILED)
      << result;
  // The probe, the write command and the three data reports of the image.
  if (result == SDPLoader::TRANSFER_REJECTED) { EXPECT_LT(reports().size(), 5u); }
  EXPECT_EQ(rom_->core().commands().back().type, imxsdprom::kWriteFile);
}

// silentAfterBytes = 0 means no answer ever comes, so all five reports are probes.
TEST_F(HidSdpLoaderTest, SilentRomIsGivenUpAfterFiveProbes) {
  imxsdprom::RomSettings settings;
  settings.silentAfterBytes = 0;
  connect(settings);
  EXPECT_EQ(loader_->writeLoader(pattern(100), 0x20000000), SDPLoader::NOT_ANSWERING);
  EXPECT_EQ(reports().size(), 5u);
}

TEST_F(HidSdpLoaderTest, NoDeviceWithTheRomsIdsDoesNotOpen) {
  SDPLoader loader;
  ASSERT_TRUE(loader.setLoader(std::make_unique<HID_SDPLoader>(IMX1050::VID, IMX1050::PID)));
  EXPECT_EQ(loader.init(), SDPLoader::INIT_FAILED);
}

TEST(HidSdpLoaderResponse, OnlyAFullSeventyByteAnswerHoldsAWord) {
  HID_SDPLoader hid(IMX1050::VID, IMX1050::PID);
  Bytes response(70, 0);
  response[0] = 3;
  response[5] = 4;
  response[6] = 0x12;
  response[7] = 0x8A;
  response[8] = 0x8A;
  response[9] = 0x13;
  uint32_t word = 0;
  // With index 0 the word is bytes 6 to 9 little-endian: 12 8A 8A 13 gives 0x138A8A12.
  ASSERT_TRUE(hid.getDataFromBuffer(response, 0, word));
  EXPECT_EQ(word, 0x138A8A12u);
  // Any size but exactly 70 is refused, whatever the bytes hold.
  for (size_t size : {5u, 69u, 71u, 135u}) {
    response.resize(size);
    word = 0;
    EXPECT_FALSE(hid.getDataFromBuffer(response, 0, word)) << size << " bytes";
  }
}

}  // namespace
