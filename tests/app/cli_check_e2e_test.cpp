// The real updater checking a bird file with -C: what it finds in the file, and whether an update
// of the device named with -d would take it, with no module, no server and nothing written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "JsonDocument.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

namespace bw = birdwriter;
namespace fs = std::filesystem;

// The banner the updater prints first on stdout; every check run's output is expected to begin
// with it, refused or not.
const std::string kVersion = "Updater (Version: 1.1 Jan 21 2023)\n";

// True when part occurs anywhere in text; an empty part always counts as found.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Eight uppercase hex digits, zero padded, as the updater prints addresses and serial numbers:
// 0x8000 gives "00008000". A 32-bit value never needs more than the eight digits plus the
// terminator the buffer holds.
std::string Hex(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

// A device-specific image for serial number 40F5849A and model Tamsel; tests copy it and change
// single fields to make the image they need.
bw::FirmwareOptions DeviceImage() {
  bw::FirmwareOptions options;
  options.model = "Tamsel";
  options.serial = 0x40F5849A;
  options.build = 99528558;
  options.version = "2.1.7";
  options.imageSize = 1000;
  return options;
}

// Each test gets its own updater process and home directory, so files written by one test and any
// store it builds are never seen by another.
class CheckCommand : public ::testing::Test {
 protected:
  // Encodes the blocks into bird-file bytes and writes them through the byte overload below.
  std::string Write(const bw::FirmwareOptions& options, const std::string& name) {
    return Write(bw::Encode(bw::FirmwareBlocks(options)), name);
  }
  // A failed write is recorded but not fatal, and the path is returned anyway, so the test goes on
  // and the updater reports the missing file.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = updater_.Home() + "/" + name;
    EXPECT_TRUE(bw::WriteBytes(path, bytes));
    return path;
  }
  // Prepends -C so callers pass only the other words; words is a copy, so the caller's vector is
  // untouched. Use only where no store exists yet, since it expects no updater directory
  // afterwards.
  ProcessResult Check(std::vector<std::string> words) {
    words.insert(words.begin(), "-C");
    ProcessResult r = updater_.Run(words);
    EXPECT_FALSE(r.timedOut);
    // A check reads; it makes no store, and no updater directory to hold one.
    EXPECT_FALSE(fs::exists(updater_.Home() + "/.halvik")) << "-C made the updater directory";
    return r;
  }

  UpdaterProcess updater_;
};

// Everything a sound generic image holds, block by block, and the verdict: it fits any device.
TEST_F(CheckCommand, ReportsWhatASoundImageHolds) {
  // Generic with serial number DEADDEAD, so the descriptor's number is only a placeholder that an
  // update overwrites; the table below shows each block length four more than the size set here
  // (300 to 304, 1000 to 1004).
  bw::FirmwareOptions options = DeviceImage();
  options.serial = 0xDEADDEAD;
  options.generic = true;
  options.imageAddress = 0x8000;
  options.firmwareFlags = 5;
  options.loaderSize = 300;
  options.loaderStart = 0x20000200;
  const std::vector<uint8_t> payload = bw::Payload(bw::FirmwareBlocks(options));
  const std::string path = Write(bw::Encode(payload), "generic.bird");
  // The file checksum is the payload's last four bytes read big-endian: bytes 12 34 56 78 give
  // 0x12345678, printed by Hex as "12345678".
  const uint32_t checksum = uint32_t(payload[payload.size() - 4]) << 24 |
                            uint32_t(payload[payload.size() - 3]) << 16 |
                            uint32_t(payload[payload.size() - 2]) << 8 | payload.back();

  // The report lines both runs share; the generic line's addresses are the image address 0x8000
  // plus 0x20 and 0x40.
  const std::string found =
      kVersion + "Checking bird file " + path +
      "\n"
      "Signature: bird, format version 0x0101\n"
      "Decompressed: " +
      std::to_string(payload.size()) +
      " bytes of payload\n"
      "Block scan: 5 blocks, file checksum " +
      Hex(checksum) +
      "\n"
      "    Type                 Flags  Length      Address\n"
      "     0 loader                0  304         10000000\n"
      "     5 loader start          0  4\n"
      "     1 firmware              5  1004        00008000\n"
      "     2 serial offsets        0  8\n"
      "     4 descriptor            0  64\n"
      "Descriptor: model Tamsel, build 99528558, version 2.1.7, serial number DEADDEAD\n"
      "Generic image: the device's serial number is written at 00008020 and its text at "
      "00008040\n"
      "Loader start address: 20000200\n";
  // With no -d the verdict covers any device, and the whole report goes to stdout with nothing on
  // stderr.
  ProcessResult r = Check({"-f", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, found + "Bird file " + path + " would be accepted for any device\n");
  EXPECT_EQ(r.err, "");

  // Naming a device adds one line per rule; no store exists in this home, so the model rule has
  // nothing to compare.
  r = Check({"-f", path, "-d", "40F5849A"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, found +
                       "Serial number: the file fits device 40F5849A\n"
                       "Model: the store knows no model for device 40F5849A\n"
                       "Bird file " +
                       path + " would be accepted for device 40F5849A\n");
  EXPECT_EQ(r.err, "");
}

// The serial-number rules of an update: a device-specific image fits only the device it names,
// a generic one any device, but only when its serial number lands in a firmware image.
TEST_F(CheckCommand, AnImageFitsTheDeviceAnUpdateWouldSendItTo) {
  // noDevice has no descriptor and so names no serial number; outside is generic but puts its
  // serial number and text at 0x10000 and 0x20000, which the failure message lists as 00010000 and
  // 00020000.
  bw::FirmwareOptions noDevice = DeviceImage();
  noDevice.descriptor = false;
  bw::FirmwareOptions outside = DeviceImage();
  outside.generic = true;
  outside.serialOffset = 0x10000;
  outside.descriptorOffset = 0x20000;
  struct Case {
    const char* name;
    bw::FirmwareOptions image;
    std::vector<std::string> words;
    int status;
    std::string last;        // the last line on stdout when the image fits
    std::string error = "";  // after the file's path, when it does not
  };
  // "the device it names" passes no -d, so the device comes from the descriptor itself; "another
  // device" shows -d accepting a 0x prefix that is dropped from the message.
  const Case cases[] = {
      {"its own device",
       DeviceImage(),
       {"-d", "40F5849A"},
       0,
       " would be accepted for device 40F5849A\n"},
      {"the device it names", DeviceImage(), {}, 0, " would be accepted for device 40F5849A\n"},
      {"another device",
       DeviceImage(),
       {"-d", "0x12345678"},
       1,
       "",
       " does not fit device 12345678\n  cause: @: it is made for device 40F5849A, not "
       "12345678\n"},
      {"no device named",
       noDevice,
       {"-d", "40F5849A"},
       1,
       "",
       " does not fit device 40F5849A\n  cause: @: it is not generic and names no device (its "
       "descriptor holds no serial number)\n"},
      {"no device named nor asked",
       noDevice,
       {},
       1,
       "",
       " fits no device\n  cause: @: it is not generic and names no device (its descriptor "
       "holds no serial number)\n"},
      {"serial number outside the image",
       outside,
       {"-d", "40F5849A"},
       1,
       "",
       " does not fit device 40F5849A\n  cause: @: no firmware image holds the addresses its "
       "serial number goes to (00010000, 00020000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same name, so each overwrites the previous case's file.
    const std::string path = Write(c.image, "image.bird");
    std::vector<std::string> words = {"-f", path};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult r = Check(words);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      const std::string last = "Bird file " + path + c.last;
      // min keeps the start position from passing the end of a short output, where substr would
      // throw instead of failing the comparison.
      EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last) << r.out;
    } else {
      std::string error = "Bird file " + path + c.error;
      // The file's path is known only here, so each failing case marks where it goes with a single
      // '@'.
      error.replace(error.find('@'), 1, path);
      EXPECT_EQ(r.err, error);
      // Only a device asked about gets a line on how the file stands against it.
      EXPECT_EQ(Contains(r.out, "Serial number: the file does not fit device "), !c.words.empty())
          << r.out;
    }
  }
}

// The model the store knows for the device, from an image stored for it, is held against the
// image's: an update would refuse another model's image once the module said what it is.
TEST_F(CheckCommand, TheModelTheStoreKnowsDecides) {
  // A store as the updater keeps it: a folder per serial number under .halvik/updater, holding the
  // image and a .settings file naming the latest download.
  const std::string device = updater_.Home() + "/.halvik/updater/40F5849A";
  fs::create_directories(device);
  ASSERT_TRUE(bw::WriteFirmwareFile(device + "/99528558.bird", DeviceImage()));
  WriteText(device + "/.settings", "LATEST_DOWNLOAD=99528558.bird\n");
  // Taken before any check and compared at the end, to show that checking left the store exactly
  // as it was.
  const Snapshot before = Snap(updater_.Home() + "/.halvik");

  bw::FirmwareOptions rushel = DeviceImage();
  rushel.model = "Rushel";
  const std::string other = Write(rushel, "rushel.bird");
  // Run instead of Check, because the store was created above and Check would fail on finding the
  // updater directory.
  ProcessResult r = updater_.Run({"-C", "-f", other, "-d", "40F5849A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out,
                       "Descriptor: model Rushel, build 99528558, version 2.1.7, serial "
                       "number 40F5849A\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "Serial number: the file fits device 40F5849A\n"
                       "Model: the store knows device 40F5849A as a Tamsel, and the file does not "
                       "fit it\n"))
      << r.out;
  EXPECT_EQ(r.err, "Bird file " + other + " does not fit device 40F5849A\n  cause: " + other +
                       ": it is made for model Rushel, not Tamsel\n");

  // The same model as the stored image, so the model rule passes and the whole check succeeds.
  const std::string same = Write(DeviceImage(), "tamsel.bird");
  r = updater_.Run({"-C", "-f", same, "-d", "40F5849A"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out,
                       "Model: the store knows device 40F5849A as a Tamsel, and the file "
                       "fits it\nBird file " +
                           same + " would be accepted for device 40F5849A\n"))
      << r.out;
  EXPECT_EQ(Snap(updater_.Home() + "/.halvik"), before);
}

// Whatever an update would refuse to load, a check refuses with the same words, in time.
TEST_F(CheckCommand, RefusesEveryFileAnUpdateWouldNotLoad) {
  const std::vector<bw::Block> blocks = bw::FirmwareBlocks(DeviceImage());
  const std::vector<uint8_t> good = bw::Encode(blocks);
  // xird changes only the first signature byte, so the file still opens but its signature reads
  // "Xird".
  std::vector<uint8_t> xird = good;
  xird[0] = 'X';
  std::vector<uint8_t> damaged = good;
  damaged[6] ^= 0xFF;  // the compressed stream's own header
  const std::string home = updater_.Home();
  // The FIFO, the directory and the missing file are set up here or not at all, which is why their
  // cases have write set to false.
  ASSERT_EQ(mkfifo((home + "/pipe.bird").c_str(), 0644), 0);
  fs::create_directory(home + "/folder.bird");
  // The truncated case keeps the first half of a good file, and its cause names that byte count.
  const size_t half = good.size() / 2;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // written to NAME.bird unless the file is there already
    std::string reason;          // after "Refusing bird file PATH: "
    std::string cause;           // after "  cause: PATH: "
    std::string scan = "";       // the block scan's line, when the file got that far
    bool write = true;           // false: the file is there already, or must not be
  };
  // Only the "count" case gets far enough to scan blocks: the payload declares three blocks but
  // the scan finds two.
  const Case cases[] = {
      {"missing", {}, "No such file or directory", "No such file or directory", "", false},
      {"empty", {}, "the file is empty", "the file is empty"},
      {"header",
       {'b', 'i', 'r'},
       "the file is truncated (3 bytes, shorter than its header)",
       "the file is truncated (3 bytes, shorter than its header)"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(half)),
       "its compressed data is truncated or damaged",
       "the file is truncated at byte " + std::to_string(half) +
           ": its compressed data ends early"},
      {"damaged", damaged, "its compressed data is truncated or damaged",
       "its compressed data is damaged at byte 8 (zlib: incorrect header check)"},
      {"signature", xird, "its signature reads \"Xird\", not \"bird\"",
       "its signature reads \"Xird\", not \"bird\""},
      {"version", bw::Encode(blocks, 0x0201),
       "its format version 0x0201 is not one this updater reads",
       "its format version 0x0201 is not one this updater reads"},
      {"count", bw::Encode(bw::Payload(blocks, 3)),
       "block parsing mismatch in number of blocks (2 != 3)",
       "block parsing mismatch in number of blocks (2 != 3)",
       "Block scan: 2 blocks found, then block parsing mismatch in number of blocks (2 != 3)\n"},
      {"pipe", {}, "it is a FIFO", "it is a FIFO", "", false},
      {"folder", {}, "it is a directory", "it is a directory", "", false},
  };
  updater_.SetTimeoutSeconds(30);  // a FIFO that is opened blocks until then
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home + "/" + c.name + ".bird";
    if (c.write) Write(c.bytes, c.name + std::string(".bird"));
    // Every case names a device, so the absence of a serial-number line below shows that a refused
    // file is never compared with it.
    ProcessResult r = Check({"-f", path, "-d", "40F5849A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing bird file " + path + ": " + c.reason + "\n  cause: " + path + ": " +
                         c.cause + "\n");
    // Even a refusal starts stdout with the banner and the line naming the file being checked.
    EXPECT_EQ(r.out.rfind(kVersion + "Checking bird file " + path + "\n", 0), 0u) << r.out;
    // A file that is not sound is not held against the device.
    EXPECT_FALSE(Contains(r.out, "Serial number:")) << r.out;
    if (c.scan.empty()) {
      EXPECT_FALSE(Contains(r.out, "Block scan")) << r.out;
    } else {
      EXPECT_TRUE(Contains(r.out, c.scan)) << r.out;
    }
  }
}

// The check as a document: every part of a sound image; for a refused one the reason, how it
// stands against the device rule by rule, and nothing of a file that could not be read.
TEST_F(CheckCommand, JsonHoldsWhatTheFileHoldsAndTheVerdict) {
  bw::FirmwareOptions options = DeviceImage();
  options.serial = 0xDEADDEAD;
  options.generic = true;
  options.imageAddress = 0x8000;
  options.loaderSize = 300;
  options.loaderStart = 0x20000200;
  const std::vector<uint8_t> payload = bw::Payload(bw::FirmwareBlocks(options));
  const std::string generic = Write(bw::Encode(payload), "generic.bird");
  ProcessResult r = Check({"-f", generic, "-d", "40F5849A", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The checksum depends on the encoded bytes, so only its type is checked before it is removed
  // from the comparison.
  nlohmann::json check = OneJsonDocument(r.out)["check"];
  EXPECT_TRUE(check["checksum"].is_number()) << r.out;
  check.erase("checksum");
  // Numbers appear in decimal: 268435456 is 0x10000000, 32768 is 0x8000, 32800 is 0x8020, 32832 is
  // 0x8040, 536871424 is 0x20000200 and version 257 is 0x0101.
  nlohmann::json expected = nlohmann::json::parse(R"({"accepted": true, "reason": null,
      "signature": "bird", "version": 257, "scan_problem": null,
      "blocks": [{"type": 0, "flags": 0, "length": 304, "address": 268435456},
                 {"type": 5, "flags": 0, "length": 4, "address": null},
                 {"type": 1, "flags": 0, "length": 1004, "address": 32768},
                 {"type": 2, "flags": 0, "length": 8, "address": null},
                 {"type": 4, "flags": 0, "length": 64, "address": null}],
      "descriptor": {"model": "Tamsel", "build": 99528558, "version": "2.1.7",
                     "serial": "DEADDEAD"},
      "generic": true, "serial_offset": 32800, "descriptor_offset": 32832,
      "loader_start": 536871424, "loader_start_given": true,
      "fits": {"device": "40F5849A", "serial_number": true, "known_model": null,
               "model": null}})");
  // The file's path and the payload size come from this run, so they are filled in after parsing.
  expected["file"] = generic;
  expected["payload_size"] = payload.size();
  EXPECT_EQ(check, expected);
  // In JSON mode stdout holds only the document, so the verdict line appears on stderr.
  EXPECT_TRUE(Contains(r.err, "Bird file " + generic + " would be accepted for device 40F5849A\n"))
      << r.err;

  // A store knowing the device as a Tamsel; from here on Run is used, since Check would reject the
  // updater directory this creates.
  const std::string device = updater_.Home() + "/.halvik/updater/40F5849A";
  fs::create_directories(device);
  ASSERT_TRUE(bw::WriteFirmwareFile(device + "/99528558.bird", DeviceImage()));
  bw::FirmwareOptions rushel = DeviceImage();
  rushel.model = "Rushel";
  const std::string other = Write(rushel, "rushel.bird");
  // Three bytes, shorter than the header, so nothing past the file's size can be read and fits
  // stays null.
  const std::string truncated = Write(std::vector<uint8_t>{'b', 'i', 'r'}, "short.bird");
  const struct {
    std::string file;
    std::string message;
    std::string cause;
    nlohmann::json fits;
  } cases[] = {
      {other,
       "Bird file " + other + " does not fit device 40F5849A",
       other + ": it is made for model Rushel, not Tamsel",
       {{"device", "40F5849A"},
        {"serial_number", true},
        {"known_model", "Tamsel"},
        {"model", false}}},
      {truncated,
       "Refusing bird file " + truncated +
           ": the file is truncated (3 bytes, shorter than its header)",
       truncated + ": the file is truncated (3 bytes, shorter than its header)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    r = updater_.Run({"-C", "-f", c.file, "-d", "40F5849A", "--json"});
    EXPECT_EQ(r.status, 1);
    const nlohmann::json document = OneJsonDocument(r.out);
    check = document["check"];
    EXPECT_EQ(check["accepted"], false);
    const nlohmann::json reason = {{"message", c.message}, {"cause", c.cause}};
    EXPECT_EQ(check["reason"], reason);
    // The document's top-level error repeats the check's reason, message and cause alike.
    EXPECT_EQ(document["error"], reason);
    EXPECT_EQ(check["fits"], c.fits);
  }
  // After the loop, check holds the truncated file's result: nothing it contains could be read, so
  // these parts are null.
  EXPECT_TRUE(check["signature"].is_null()) << check;
  EXPECT_TRUE(check["blocks"].is_null()) << check;
  EXPECT_TRUE(check["descriptor"].is_null()) << check;
}

// Without -f the updater prints only its banner on stdout and a usage message on stderr.
TEST_F(CheckCommand, SaysWhatItNeedsWithoutAFile) {
  ProcessResult r = Check({"-d", "40F5849A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kVersion);
  EXPECT_EQ(r.err, "-C must specify a BIRD file via -f\n--help for usage information\n");
}

}  // namespace
