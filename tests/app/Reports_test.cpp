/*
 * Checks the text reports that go to the display as INFO lines: device tables per transport, build
 * lists, the version banner and the fingerprint. Device fills a DeviceInfo with fixed addresses
 * and firmware, so cases differ only in transport, serial, model and error. Each expectation is
 * the exact line, padding included.
 */
#include "Reports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "RecordingDisplay.h"

namespace {

using Texts = std::vector<std::string>;

// The module address 2 and router address 0x10 show as "02" and "10", two hex digits each. The
// version prints as major.minor.patch with the build in parentheses.
DeviceInfo Device(linkType type, uint32_t serial, uint32_t model, aErr error) {
  DeviceInfo device;
  device.type = type;
  device.serialNumber = serial;
  device.moduleAddress = 2;
  device.routerAddress = 0x10;
  device.model = model;
  device.buildNumber = 99528558;
  device.major = 2;
  device.minor = 1;
  device.patch = 12;
  device.error = error;
  return device;
}

TEST(DeviceList, UsbListShowsErrorLinesForFailedDevices) {
  RecordingDisplay display;
  // On USB, a device with an error keeps only its serial, followed by the bracketed code and text.
  // The line goes to INFO, and nothing goes to ERROR.
  _display_device_list(
      display, {Device(USB, 0x40F5849A, 4, aErrNone), Device(USB, 0x1234, 13, aErr(25))}, USB);
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"Discovered Devices: (USB)",
                   "    Device    Module   Router  Model          Firmware Version (Build)",
                   "    40F5849A  02       10      Larkel         2.1.12 (99528558)",
                   "    00001234  [Error (25): Is someone else connected to this device?]"}));
  EXPECT_TRUE(display.Texts(UpdaterDisplayInterface::ERROR).empty());
}

TEST(DeviceList, TcpDeviceShowsItsAddressEvenWithAnError) {
  RecordingDisplay display;
  DeviceInfo device = Device(TCPIP, 0xD272031D, 6, aErr(25));
  // Over TCPIP the row stays complete despite error 25 and ends with the dotted IP address. A
  // model with no name in the table shows "Unknown".
  device.ipAddress = inet_addr("10.77.0.2");
  _display_device_list(display, {device}, TCPIP);
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"Discovered Devices: (TCPIP)",
                   "    Device    Module   Router  Model          Firmware Version (Build)   "
                   "[IP address]",
                   "    D272031D  02       10      Unknown        2.1.12 (99528558) [10.77.0.2]"}));
}

TEST(DeviceList, EmptyListAndUnknownTransport) {
  RecordingDisplay display;
  // Transport 7 is neither USB nor TCPIP, so it is named "Unknown"; an empty list gives one line.
  _display_device_list(display, {}, 7);
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"Discovered Devices: (Unknown)", "    No devices found."}));
}

TEST(BuildList, OrderedByVersionText) {
  RecordingDisplay display;
  // The rows are sorted by version text byte by byte, so "10.0.0" comes before "2.0.9". Each
  // column is padded or cut to 15 characters, and the serial prints as eight hex digits (0xAB as
  // 000000AB).
  _display_builds(display, {{"100", "2.1.0"}, {"99", "2.0.9"}, {"1234567890123456789", "10.0.0"}},
                  0x40F5849A);
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"Build List for device [40F5849A]:\n", "Build          \tVersion        ",
                   // Byte-wise, "10.0.0" sorts first; both columns are cut to 15.
                   "123456789012345\t10.0.0         ", "99             \t2.0.9          ",
                   "100            \t2.1.0          "}));
  RecordingDisplay empty;
  _display_builds(empty, {}, 0xAB);
  EXPECT_EQ(empty.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"No builds found for device [000000AB]"}));
}

TEST(Banner, VersionReleaseCopyrightAndFingerprint) {
  RecordingDisplay display;
  _display_app_version(display);
  _display_zp_version(display);
  _display_copyright(display);
  Fingerprint fingerprint;
  fingerprint.word[0] = 0x1;
  fingerprint.word[1] = 0xDEADBEEF;
  fingerprint.word[2] = 0xAB;
  fingerprint.word[3] = 0xFFFFFFFF;
  // The four fingerprint words print in order as eight-digit uppercase hex, with zeros in front.
  _display_fingerprint(display, fingerprint);
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::INFO),
            (Texts{"Updater (Version: 1.1 Jan 21 2023)", "[Zepric Release: 2.9.26]",
                   "(Copyright (c) Halvik Inc.)", "[ 00000001 DEADBEEF 000000AB FFFFFFFF ]"}));
}

}  // namespace
