/*
 * Tests the zpusb driver record in libusb mode against an emulated bus. A record is created,
 * opened by an exact serial string, used for chunked writes and byte-by-byte reads, and then
 * closed or destroyed. A serial, vendor or product mismatch leaves the record created.
 * Configuration or claim failures on the chosen device, and closing it, leave it closed. An
 * unrecoverable transfer error leaves it failed. Each state answers read, write and close with its
 * own error codes. The fixture keeps every record made through create() in records_ and destroys
 * them in TearDown, so tests need not clean up.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <thread>
#include <vector>

#include "UsbTestbed.h"
#include "zpusb_driver.h"

namespace {

// 0x81 has the USB direction bit set, so it addresses the IN endpoint; 0x02 is the OUT endpoint.
constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// Byte i is i*7+1 modulo 256, so indices 0, 1, 2 give 1, 8, 15, and a lost, doubled or reordered
// chunk shows in comparisons.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

class ZpusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
  }
  void TearDown() override {
    // Destroys every record made through create(), including ones a test has already closed.
    for (zpusb* record : records_) zpusb_destroy(&record);
  }
  zpusb* create() {
    // Records are made in libusb mode; the kernel-mode record is only checked for its refusals,
    // further down.
    records_.push_back(zpusb_create_usb(zpusbModeLibusb));
    EXPECT_NE(records_.back(), nullptr);
    return records_.back();
  }
  zpusb* openOrFail(const char* serial) {
    zpusb* usb = create();
    EXPECT_EQ(zpusb_open_zepric_device(usb, serial), aErrNone);
    return usb;
  }
  EmulatedUsbModule& echoModule(const std::string& serial = "0001ABCD") {
    EmulatedUsbModule& module = bus_->add(serial);
    module.setPeer([&module](const uint8_t* data, size_t n) { module.sendToHost(data, n); });
    return module;
  }
  // Reads n bytes, allowing the module a few empty transfers on the way.
  static std::vector<uint8_t> readBytes(zpusb* usb, size_t n) {
    std::vector<uint8_t> got;
    // idle counts only unsuccessful reads, so at most 20 empty answers are allowed however many
    // bytes arrive; any error other than aErrNotReady also fails the expectation.
    for (int idle = 0; got.size() < n && idle < 20;) {
      uint8_t byte;
      aErr result = zpusb_get_from_device(usb, &byte);
      if (result == aErrNone) {
        got.push_back(byte);
      } else {
        EXPECT_EQ(result, aErrNotReady);
        idle++;
      }
    }
    return got;
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::vector<zpusb*> records_;
};

TEST_F(ZpusbTest, OpensByExactSerialAndEchoes) {
  EmulatedUsbModule& module = echoModule();
  zpusb* usb = openOrFail("0001ABCD");
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateOpen);
  EXPECT_TRUE(module.interfaceClaimed());
  const std::vector<uint8_t> hello = {1, 2, 3};
  ASSERT_EQ(zpusb_write_to_device(usb, hello.data(), hello.size()), aErrNone);
  EXPECT_EQ(readBytes(usb, 3), hello);
  uint8_t byte;
  // The three echoed bytes used up the transfer, so the next read finds nothing.
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrNotReady);
}

TEST_F(ZpusbTest, WritesGoOutInChunksOfFifty) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  const std::vector<uint8_t> data = pattern(120);
  ASSERT_EQ(zpusb_write_to_device(usb, data.data(), data.size()), aErrNone);
  // 120 bytes leave in transfers of at most 50: 50, 50, then the 20 left over.
  EXPECT_EQ(module.outTransferSizes(), (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(module.bytesFromHost(), data);
}

TEST_F(ZpusbTest, OneTransferIsHandedOutByteByByte) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  const std::vector<uint8_t> data = pattern(1000);  // more than one 800-byte transfer
  module.sendToHost(data);
  EXPECT_EQ(readBytes(usb, data.size()), data);
}

// A device the open must reject: its layout, the serial string requested, the expected error and
// the state the record is left in.
struct BadDevice {
  const char* name;
  UsbDeviceLayout layout;
  const char* requested;
  aErr result;
  int32_t state;
};

UsbDeviceLayout withSerial(const char* serial) { return UsbDeviceLayout::module(serial); }
UsbDeviceLayout withProduct(uint16_t product) {
  return UsbDeviceLayout::module("0001ABCD", product);
}
UsbDeviceLayout withVendor(uint16_t vendor) {
  UsbDeviceLayout layout = UsbDeviceLayout::module("0001ABCD");
  layout.vendorId = vendor;
  return layout;
}
// Each endpoint is its address and its USB transfer type code: 1 isochronous, 2 bulk, 3 interrupt.
UsbDeviceLayout withInterface(uint8_t cls, uint8_t sub, uint8_t proto,
                              std::vector<UsbEndpointLayout> endpoints) {
  UsbDeviceLayout layout = UsbDeviceLayout::module("0001ABCD");
  layout.interfaces = {UsbInterfaceLayout{0, cls, sub, proto, std::move(endpoints)}};
  return layout;
}

TEST_F(ZpusbTest, DevicesThatAreNotTheRequestedModule) {
  // A mismatch in serial, vendor or product ID gives aErrNotFound and leaves the record created.
  // The serial must match exactly, in case and in its eight characters. An interface or endpoint
  // mismatch on a matching device gives aErrConfiguration and leaves the record closed.
  const std::vector<BadDevice> cases = {
      {"lower-case request", withSerial("0001ABCD"), "0001abcd", aErrNotFound, zpusbStateCreated},
      {"lower-case serial", withSerial("0001abcd"), "0001ABCD", aErrNotFound, zpusbStateCreated},
      {"7-character serial", withSerial("0001ABC"), "0001ABCD", aErrNotFound, zpusbStateCreated},
      {"9-character serial", withSerial("0001ABCDE"), "0001ABCD", aErrNotFound, zpusbStateCreated},
      {"product bit 15", withProduct(0x8113), "0001ABCD", aErrNotFound, zpusbStateCreated},
      {"other vendor", withVendor(ZEPRIC_USB_VENDOR_ID ^ 1), "0001ABCD", aErrNotFound,
       zpusbStateCreated},
      {"no vendor interface", withInterface(0xFF, 0x00, 0x00, {{0x81, 2}, {0x02, 2}}), "0001ABCD",
       aErrConfiguration, zpusbStateClosed},
      {"wrong protocol", withInterface(0xFF, 0x88, 0x11, {{0x81, 2}, {0x02, 2}}), "0001ABCD",
       aErrConfiguration, zpusbStateClosed},
      {"only an IN endpoint", withInterface(0xFF, 0x88, 0x10, {{0x81, 2}}), "0001ABCD",
       aErrConfiguration, zpusbStateClosed},
      {"only an OUT endpoint", withInterface(0xFF, 0x88, 0x10, {{0x02, 3}}), "0001ABCD",
       aErrConfiguration, zpusbStateClosed},
      {"isochronous endpoints", withInterface(0xFF, 0x88, 0x10, {{0x81, 1}, {0x02, 1}}), "0001ABCD",
       aErrConfiguration, zpusbStateClosed},
  };
  for (const BadDevice& bad : cases) {
    SCOPED_TRACE(bad.name);
    // A fresh bus for each case, so only the rejected device is attached.
    UsbTestbed bus;
    bus.add(bad.layout);
    zpusb* usb = zpusb_create_usb(zpusbModeLibusb);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(zpusb_open_zepric_device(usb, bad.requested), bad.result);
    EXPECT_EQ(zpusb_get_state(usb), bad.state);
    uint8_t byte;
    // Whichever way the open failed, the record yields no byte.
    EXPECT_NE(zpusb_get_from_device(usb, &byte), aErrNone);
    zpusb_destroy(&usb);
  }
}

TEST_F(ZpusbTest, FindsTheVendorInterfaceBehindOthers) {
  UsbDeviceLayout layout = UsbDeviceLayout::module("0001ABCD");
  // A non-vendor interface with its own endpoints comes first, so the open has to search past it
  // to interface 1.
  UsbInterfaceLayout other{0, 0x02, 0x02, 0x01, {{0x83, 3}, {0x04, 2}}};
  UsbInterfaceLayout vendor{1, 0xFF, 0x88, 0x10, {{0x81, 2}, {0x02, 3}}};
  layout.interfaces = {other, vendor};
  EmulatedUsbModule& module = bus_->add(layout);
  module.setPeer([&module](const uint8_t* data, size_t n) { module.sendToHost(data, n); });
  zpusb* usb = openOrFail("0001ABCD");
  const uint8_t ping = 0x5A;
  ASSERT_EQ(zpusb_write_to_device(usb, &ping, 1), aErrNone);
  EXPECT_EQ(readBytes(usb, 1), std::vector<uint8_t>{ping});
}

TEST_F(ZpusbTest, ClaimFailuresAreMapped) {
  // ENODEV maps to aErrBusy just like EBUSY; any other claim error becomes aErrUnknown.
  const struct {
    int error;
    aErr result;
  } cases[] = {{EBUSY, aErrBusy}, {ENODEV, aErrBusy}, {EPROTO, aErrUnknown}};
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    module.failClaimsWith(c.error);
    zpusb* usb = create();
    EXPECT_EQ(zpusb_open_zepric_device(usb, "0001ABCD"), c.result);
    EXPECT_EQ(zpusb_get_state(usb), zpusbStateClosed);
    // A record left closed by a failed claim refuses writes with aErrConnection; kIn serves only
    // as one byte of data here.
    EXPECT_EQ(zpusb_write_to_device(usb, &kIn, 1), aErrConnection);
  }
}

TEST_F(ZpusbTest, InterfaceHeldByAnotherHandleIsBusy) {
  bus_->add("0001ABCD");
  zpusb* holder = openOrFail("0001ABCD");
  zpusb* second = create();
  // The first record keeps the interface claimed until it is closed; only then can the second
  // record open.
  EXPECT_EQ(zpusb_open_zepric_device(second, "0001ABCD"), aErrBusy);
  ASSERT_EQ(zpusb_close_zepric_device(holder), aErrNone);
  EXPECT_EQ(zpusb_open_zepric_device(second, "0001ABCD"), aErrNone);
}

TEST_F(ZpusbTest, OpensTheModuleWithTheRequestedSerialAmongSeveral) {
  echoModule("00000001");
  EmulatedUsbModule& wanted = bus_->add("00000002");
  zpusb* usb = openOrFail("00000002");
  const uint8_t byte = 9;
  ASSERT_EQ(zpusb_write_to_device(usb, &byte, 1), aErrNone);
  // The byte reaches the requested module even though another module was added to the bus first.
  EXPECT_EQ(wanted.bytesFromHost(), std::vector<uint8_t>{byte});
}

TEST_F(ZpusbTest, ReadWithNothingSentIsNotReady) {
  bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  uint8_t byte;
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrNotReady);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateOpen);
}

TEST_F(ZpusbTest, StalledInEndpointIsClearedAndReadsGoOn) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  module.stall(kIn);
  uint8_t byte;
  // A stalled IN endpoint reads as no data and keeps the record open; once the halt is cleared,
  // later data arrives normally.
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrNotReady);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateOpen);
  module.sendToHost({0x42});
  EXPECT_EQ(readBytes(usb, 1), std::vector<uint8_t>{0x42});
}

TEST_F(ZpusbTest, StalledOutEndpointIsClearedAndTheChunkResent) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  module.stall(kOut);
  const std::vector<uint8_t> data = pattern(60);
  // 60 bytes go out as chunks of 50 and 10; the stalled chunk is sent again after the halt is
  // cleared, and the module receives all 60 in order.
  EXPECT_EQ(zpusb_write_to_device(usb, data.data(), data.size()), aErrNone);
  EXPECT_EQ(module.bytesFromHost(), data);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateOpen);
}

TEST_F(ZpusbTest, OutStallThatCannotBeClearedFailsTheRecord) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  module.refuseClearHalt(true);
  module.stall(kOut);
  const uint8_t data[2] = {1, 2};
  // The first write reports aErrWrite and fails the record; every later write on a failed record
  // reports aErrIO.
  EXPECT_EQ(zpusb_write_to_device(usb, data, sizeof(data)), aErrWrite);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateFailed);
  EXPECT_EQ(zpusb_write_to_device(usb, data, sizeof(data)), aErrIO);
  EXPECT_TRUE(module.bytesFromHost().empty());
}

TEST_F(ZpusbTest, TimedOutChunkIsResentOnce) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  // The module ignores the first OUT transfer, so the first chunk times out, is sent again, and
  // all 70 bytes arrive.
  module.ignoreOutTransfers(1);
  const std::vector<uint8_t> data = pattern(70);
  EXPECT_EQ(zpusb_write_to_device(usb, data.data(), data.size()), aErrNone);
  EXPECT_EQ(module.bytesFromHost(), data);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateOpen);
}

TEST_F(ZpusbTest, ChunkThatTimesOutTwiceFailsTheRecordButIsDelivered) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  module.ignoreOutTransfers(2);
  const std::vector<uint8_t> data = pattern(20);
  // The module ignores both the first try and the single resend of the one 20-byte chunk, so the
  // write reports aErrIO and fails the record, though the bytes still arrive once.
  EXPECT_EQ(zpusb_write_to_device(usb, data.data(), data.size()), aErrIO);
  EXPECT_EQ(module.bytesFromHost(), data);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateFailed);
  uint8_t byte;
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrIO);
}

TEST_F(ZpusbTest, UnplugDuringAReadFailsEveryLaterTransferUntilReopened) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  aErr readResult = aErrNone;
  std::thread reader([&] {
    uint8_t byte;
    // The reader polls until the unplug turns the next read into aErrIO.
    do readResult = zpusb_get_from_device(usb, &byte);
    while (readResult == aErrNotReady);
  });
  // The pause lets the reader start polling before the module disappears.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  module.unplug();
  reader.join();
  EXPECT_EQ(readResult, aErrIO);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateFailed);
  uint8_t byte = 0;
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrIO);
  EXPECT_EQ(zpusb_write_to_device(usb, &byte, 1), aErrIO);

  module.plug();
  // Replugging does not revive a failed record; only a new open, here on a second record, reaches
  // the module again.
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrIO);
  zpusb* again = openOrFail("0001ABCD");
  module.sendToHost({0x33});
  EXPECT_EQ(readBytes(again, 1), std::vector<uint8_t>{0x33});
}

TEST_F(ZpusbTest, WriteToAnUnpluggedModuleFails) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  module.unplug();
  const uint8_t byte = 1;
  EXPECT_NE(zpusb_write_to_device(usb, &byte, 1), aErrNone);
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateFailed);
  EXPECT_EQ(zpusb_write_to_device(usb, &byte, 1), aErrIO);
}

TEST_F(ZpusbTest, ReplugUnderAnotherSerialIsFoundByIt) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  module.unplug();
  // The module comes back under a new serial string, so only that string finds it now.
  module.plug("DEADDEAD");
  zpusb* old = create();
  EXPECT_EQ(zpusb_open_zepric_device(old, "0001ABCD"), aErrNotFound);
  openOrFail("DEADDEAD");
}

TEST_F(ZpusbTest, CloseReleasesTheInterfaceAndEndsTransfers) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  zpusb* usb = openOrFail("0001ABCD");
  EXPECT_EQ(zpusb_close_zepric_device(usb), aErrNone);
  EXPECT_FALSE(module.interfaceClaimed());
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateClosed);
  uint8_t byte = 0;
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrConnection);
  EXPECT_EQ(zpusb_write_to_device(usb, &byte, 1), aErrConnection);
  // Closing a record that is already closed reports aErrMode.
  EXPECT_EQ(zpusb_close_zepric_device(usb), aErrMode);
}

TEST_F(ZpusbTest, RecordsThatAreNotOpen) {
  zpusb* usb = create();
  uint8_t byte = 0;
  EXPECT_EQ(zpusb_get_state(usb), zpusbStateCreated);
  // A created but never-opened record answers reads and writes with aErrNotReady, unlike the
  // aErrConnection of a closed one.
  EXPECT_EQ(zpusb_get_from_device(usb, &byte), aErrNotReady);
  EXPECT_EQ(zpusb_write_to_device(usb, &byte, 1), aErrNotReady);
  EXPECT_EQ(zpusb_close_zepric_device(usb), aErrMode);
  // With no module on the bus, the open reports aErrNotFound.
  EXPECT_EQ(zpusb_open_zepric_device(usb, "0001ABCD"), aErrNotFound);

  zpusb* kernel = zpusb_create_usb(zpusbModeKernel);
  ASSERT_NE(kernel, nullptr);
  // A kernel-mode record refuses the transfer calls with aErrMode, yet closes without error.
  EXPECT_EQ(zpusb_get_from_device(kernel, &byte), aErrMode);
  EXPECT_EQ(zpusb_write_to_device(kernel, &byte, 1), aErrMode);
  EXPECT_EQ(zpusb_close_zepric_device(kernel), aErrNone);
  EXPECT_EQ(zpusb_destroy(&kernel), aErrNone);
  EXPECT_EQ(kernel, nullptr);
  // Destroy nulled the handle, so a second destroy reports aErrParam.
  EXPECT_EQ(zpusb_destroy(&kernel), aErrParam);
}

}  // namespace
