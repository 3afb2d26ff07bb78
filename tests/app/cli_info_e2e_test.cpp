#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "FakeUpdateServer.h"
#include "JsonDocument.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

// -I -d shows what the store holds about a device, and only looks: the store (and the home
// around it) is byte for byte what it was, and nothing is added, not even for a device the
// store has never seen.
namespace {

namespace fs = std::filesystem;

const std::string kVersion = "Updater (Version: 1.1 Jan 21 2023)\n";
const char* const kSerialText = "40F5849A";

std::vector<uint8_t> Image(uint32_t build, const std::string& version) {
  birdwriter::FirmwareOptions options;
  options.serial = 0x40F5849A;
  options.build = build;
  options.version = version;
  return birdwriter::Encode(birdwriter::FirmwareBlocks(options));
}

// The program's output: the version line, then these lines.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text = kVersion;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class StoredInformation : public ::testing::Test {
 protected:
  void SetUp() override { updater_.SetTimeoutSeconds(30); }

  fs::path Device() const { return fs::path(updater_.UpdaterDirectory()) / kSerialText; }
  // Stores BUILD.bird in the directory; its size.
  uintmax_t StoreBuild(const fs::path& directory, uint32_t build, const std::string& version) {
    fs::create_directories(directory);
    const fs::path file = directory / (std::to_string(build) + ".bird");
    EXPECT_TRUE(birdwriter::WriteBytes(file.string(), Image(build, version)));
    return fs::file_size(file);
  }
  ProcessResult Info() { return updater_.Run({"-I", "-d", kSerialText}); }

  UpdaterProcess updater_;
};

TEST_F(StoredInformation, ShowsTheBuildsTheSettingsAndTheHistory) {
  const uintmax_t older = StoreBuild(Device(), 99528558, "2.1.7");
  const uintmax_t newer = StoreBuild(Device(), 99528601, "2.2.0");
  // A directory whose name merely holds the serial number is another device's.
  StoreBuild(Device().string() + ".old", 11, "0.0.1");
  WriteText(Device() / ".settings",
            "CREATED_TIME=Mon Dec  7 09:00:00 2026\n"
            "LAST_DOWNLOAD_DATE=Sat Dec 12 10:00:00 2026\n"
            "LAST_TRANSFER_DATE=Sat Dec 12 10:05:00 2026\n"
            "LATEST_DOWNLOAD=99528601.bird\n"
            "LATEST_TRANSFER=99528558.bird\n"
            "UPDATED_TIME=Sat Dec 12 10:05:00 2026\n");
  WriteText(Device() / ".history",
            "2026-12-12T10:00:00Z\tdownload\tbefore=-\tafter=99528601\tsuccess\tmessage=\n"
            "2026-12-12T10:05:00Z\tupdate\tbefore=99528558\tafter=-\tfailed: Update failed; "
            "cause: link lost\tmessage=bench A\n");
  const Snapshot before = Snap(updater_.Home());

  ProcessResult r = Info();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Lines({
                       "Stored information for device 40F5849A",
                       "    Directory: " + Device().string(),
                       "    Builds:",
                       "        99528558.bird    build 99528558, version 2.1.7, model Tamsel, " +
                           std::to_string(older) + " bytes (last transfer)",
                       "        99528601.bird    build 99528601, version 2.2.0, model Tamsel, " +
                           std::to_string(newer) + " bytes (last download)",
                       "    Newest stored build: 99528601 (2.2.0)",
                       "    Model: Tamsel",
                       "    Last download: 99528601.bird",
                       "    Last transfer: 99528558.bird",
                       "    Last download date: Sat Dec 12 10:00:00 2026",
                       "    Last transfer date: Sat Dec 12 10:05:00 2026",
                       "    Settings created: Mon Dec  7 09:00:00 2026",
                       "    Settings updated: Sat Dec 12 10:05:00 2026",
                       "    History:",
                       "        2026-12-12T10:00:00Z  download  before=-  after=99528601  "
                       "success  message=",
                       "        2026-12-12T10:05:00Z  update  before=99528558  after=-  "
                       "failed: Update failed; cause: link lost  message=bench A",
                   }));
  EXPECT_EQ(Snap(updater_.Home()), before);
}

// Whatever stands in the device's directory or its settings is shown for what it is: a file
// that is no usable image with the reason, a setting naming a file elsewhere as it is, but
// that file is never opened (its build would show), and a FIFO never holds the run.
TEST_F(StoredInformation, UntrustedEntriesAreShownNotFollowed) {
  const uintmax_t size = StoreBuild(Device(), 99528558, "2.1.7");
  WriteText(Device() / "99528700.bird", "Xird\x01\x01 not an image");
  ASSERT_EQ(mkfifo((Device() / "waiting.bird").c_str(), 0644), 0);
  StoreBuild(fs::path(updater_.Home()) / ".halvik", 424242, "9.9.9");
  WriteText(Device() / ".settings",
            "LATEST_DOWNLOAD=../../424242.bird\nLATEST_TRANSFER=gone.bird\n");
  WriteText(Device() / ".history", "not a history line \x1b[2J\n\n");
  const Snapshot before = Snap(updater_.Home());

  ProcessResult r = Info();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string directory = Device().string();
  EXPECT_EQ(r.out,
            Lines({
                "Stored information for device 40F5849A",
                "    Directory: " + directory,
                "    Builds:",
                "        99528558.bird    build 99528558, version 2.1.7, model Tamsel, " +
                    std::to_string(size) + " bytes",
                "        99528700.bird    unusable: " + directory +
                    "/99528700.bird: its signature reads \"Xird\", not \"bird\"",
                "        waiting.bird     unusable: " + directory + "/waiting.bird: it is a FIFO",
                "    Newest stored build: 99528558 (2.1.7)",
                "    Model: Tamsel",
                "    Last download: ../../424242.bird (outside the device's directory, "
                "not opened)",
                "    Last transfer: gone.bird (not stored)",
                "    History:",
                "        not a history line ?[2J",
            }));
  EXPECT_EQ(Snap(updater_.Home()), before);
}

// The store's own readers make a settings file wherever they look; a look at the store does not.
TEST_F(StoredInformation, ADirectoryWithoutSettingsStaysWithout) {
  StoreBuild(Device(), 99528558, "2.1.7");
  const Snapshot before = Snap(updater_.Home());
  ProcessResult r = Info();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    Newest stored build: 99528558 (2.1.7)\n"
                       "    Model: Tamsel\n"
                       "    Last download: none\n"
                       "    Last transfer: none\n"
                       "    History: none\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Snap(updater_.Home()), before);
}

TEST_F(StoredInformation, ADeviceTheStoreDoesNotHoldFailsAndCreatesNothing) {
  // No updater directory at all: neither -I -d nor -I alone makes one.
  ProcessResult none = Info();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, kVersion);
  EXPECT_EQ(none.err, "No stored information for device 40F5849A\n");
  ProcessResult alone = updater_.Run({"-I"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, kVersion);
  EXPECT_FALSE(fs::exists(fs::path(updater_.Home()) / ".halvik"));

  // A store of other devices, and a plain file named like the device's directory.
  StoreBuild(fs::path(updater_.UpdaterDirectory()) / "11112222", 99528558, "2.1.7");
  WriteText(Device(), "not a directory");
  const Snapshot before = Snap(updater_.Home());
  ProcessResult other = Info();
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "No stored information for device 40F5849A\n");
  EXPECT_EQ(Snap(updater_.Home()), before);
}

// The same view as a document: every build with its reason when unusable, where the settings
// point and whether that was looked at, the dates, and the history lines field by field.
TEST_F(StoredInformation, JsonHoldsTheWholeView) {
  const uintmax_t size = StoreBuild(Device(), 99528558, "2.1.7");
  WriteText(Device() / "99528700.bird", "Xird\x01\x01 not an image");
  WriteText(Device() / ".settings",
            "LATEST_DOWNLOAD=../../424242.bird\nLATEST_TRANSFER=99528558.bird\n"
            "LAST_TRANSFER_DATE=Sat Dec 12 10:05:00 2026\n");
  WriteText(Device() / ".history",
            "2026-12-12T10:05:00Z\tupdate\tbefore=-\tafter=99528558\tsuccess\tmessage=bench\n"
            "not a history line\n");
  const Snapshot before = Snap(updater_.Home());

  ProcessResult r = updater_.Run({"-I", "-d", kSerialText, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string directory = Device().string();
  nlohmann::json expected = nlohmann::json::parse(R"({
      "device": "40F5849A",
      "builds": [
        {"file": "99528558.bird", "build": 99528558, "version": "2.1.7", "model": "Tamsel",
         "error": null},
        {"file": "99528700.bird", "build": null, "version": null, "model": null, "size": 19}],
      "newest_build": 99528558, "model": "Tamsel",
      "latest_download": {"file": "../../424242.bird", "state": "outside"},
      "latest_transfer": {"file": "99528558.bird", "state": "stored"},
      "dates": {"last_transfer_date": "Sat Dec 12 10:05:00 2026"},
      "settings_error": null,
      "history": [
        {"time": "2026-12-12T10:05:00Z", "command": "update", "build_before": null,
         "build_after": 99528558, "result": "success", "message": "bench",
         "line": "2026-12-12T10:05:00Z\tupdate\tbefore=-\tafter=99528558\tsuccess\tmessage=bench"},
        {"time": null, "command": null, "build_before": null, "build_after": null, "result": null,
         "message": null, "line": "not a history line"}],
      "history_error": null})");
  expected["directory"] = directory;
  expected["builds"][0]["size"] = size;
  expected["builds"][1]["error"] =
      directory + "/99528700.bird: its signature reads \"Xird\", not \"bird\"";
  EXPECT_EQ(OneJsonDocument(r.out)["info"], expected) << r.out;
  EXPECT_NE(r.err.find("Stored information for device 40F5849A\n"), std::string::npos) << r.err;
  EXPECT_EQ(Snap(updater_.Home()), before);

  ProcessResult none = updater_.Run({"-I", "-d", "11112222", "--json"});
  EXPECT_EQ(none.status, 1);
  const nlohmann::json document = OneJsonDocument(none.out);
  EXPECT_TRUE(document["info"].is_null()) << none.out;
  EXPECT_EQ(document["error"]["message"], "No stored information for device 11112222");
}

// -I does not stop a download in the same run, and shows the store as the download left it.
TEST_F(StoredInformation, ADownloadRunsAndIsShown) {
  FakeUpdateServer server;
  server.answer_current_build(99528601, "FW1");
  server.answer_builds({{"99528601", "2.2.0"}});
  server.answer_bird(Image(99528601, "2.2.0"));
  ProcessResult r = updater_.Run({"-G", "-I", "-d", kSerialText, "-u", server.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Device() / "99528601.bird"));
  EXPECT_NE(r.out.find("Stored information for device 40F5849A\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("        99528601.bird    build 99528601, version 2.2.0, model Tamsel, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    Last download: 99528601.bird\n"), std::string::npos) << r.out;
}

}  // namespace
