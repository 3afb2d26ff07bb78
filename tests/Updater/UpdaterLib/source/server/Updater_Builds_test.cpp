/*
 * Tests the updater's firmware download, build-list and recovery calls against a FakeUpdateServer,
 * checking what the user is shown, which files the store ends up with and which requests reach the
 * server. The program's own rename and fsync are replaced here: each one is noted in the
 * durability log and then passed on to the kernel. RecordingDisplay collects everything the core
 * shows as a list of strings. DownloadTest's SetUp gives the fake server a current build, a build
 * list and a BIRD file, and each test changes single answers to reach its case.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "FakeUpdateServer.h"
#include "ScratchDir.h"
#include "Updater.h"
#include "UpdaterDisplayInterface.h"
#include "WholeFile.h"

namespace durability {

// The renames and directory syncs the process makes while a test records them, in order: the
// absolute path a file is renamed to, the absolute path of a directory synced.
std::mutex mutex;
// Note drops events unless a test is between Start and Stop, so file work done by the fixture
// itself is never recorded.
bool recording = false;
std::vector<std::string> events;

void Note(const std::string& what, const std::filesystem::path& directory,
          const std::string& name = "") {
  std::error_code ignored;
  // The directory is resolved to canonical form before the name is added, because the file being
  // renamed to may not exist yet. For a sync, the /proc/self/fd/N link resolves to the directory
  // it points at, so that event names the same path as the parent of a rename.
  std::filesystem::path path = std::filesystem::weakly_canonical(directory, ignored);
  if (!name.empty()) path /= name;
  // The mutex guards both recording and events, which Start and Stop also change.
  std::lock_guard<std::mutex> hold(mutex);
  if (recording) events.push_back(what + " " + path.string());
}

void Start() {
  std::lock_guard<std::mutex> hold(mutex);
  events.clear();
  recording = true;
}

std::vector<std::string> Stop() {
  std::lock_guard<std::mutex> hold(mutex);
  recording = false;
  return events;
}

}  // namespace durability

// Every rename and fsync of this program comes here first; the work itself goes to the kernel by
// routes these leave alone (renameat, the system call).
extern "C" int rename(const char* from, const char* to) {
  // The event is noted before the rename happens, so even a failed rename shows up. renameat is
  // used so that the call does not come back into this function.
  const std::filesystem::path target(to);
  durability::Note("rename", target.parent_path(), target.filename().string());
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int fsync(int fd) {
  struct stat status;
  // Only directory descriptors are noted, so the log holds renames and directory syncs, not file
  // syncs.
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
    durability::Note("sync", "/proc/self/fd/" + std::to_string(fd));
  // The system call is made directly because the library's fsync is this function.
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using Answer = FakeUpdateServer::Answer;
using Events = std::vector<std::string>;

constexpr uint32_t kSerial = 0x40F5849A;
constexpr uint32_t kBuild = 99528558;

// Everything the core shows, in order, with spinner turns as "spin"/"clear" events.
class RecordingDisplay : public UpdaterDisplayInterface {
 public:
  void display_progress(bool) override {}
  void update_progress(double, const char*) override {}
  // The core turns the spinner many times during a transfer, giving repeated "spin Downloading"
  // events, and ends with "clear Downloading".
  void update_spinner(bool active, const char* label) override {
    events.push_back(std::string(active ? "spin " : "clear ") + (label ? label : ""));
  }
  void info_message(const char* text) override { events.push_back(std::string("INFO ") + text); }
  void error_message(const char* text) override { events.push_back(std::string("ERROR ") + text); }
  Events events;
};

// Makes the BIRD image for kSerial that carries the given build number.
std::vector<uint8_t> BirdBytes(uint32_t build) {
  birdwriter::FirmwareOptions options;
  options.serial = kSerial;
  options.build = build;
  return birdwriter::Encode(birdwriter::FirmwareBlocks(options));
}

// Spinner turns collapse into one "spin..." so sequences don't depend on download time.
Events Collapsed(const Events& events) {
  Events collapsed;
  for (const std::string& event : events) {
    if (event == "spin Downloading") {
      // Only a run of spin events merges. For {"INFO a", "spin Downloading", "spin Downloading",
      // "clear Downloading"} the result is {"INFO a", "spin...", "clear Downloading"}. A spin that
      // comes after any other event starts a new "spin...".
      if (collapsed.empty() || collapsed.back() != "spin...") collapsed.push_back("spin...");
    } else {
      collapsed.push_back(event);
    }
  }
  return collapsed;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "FW1" comes back as fw=FW1 in the later bird request.
    server.answer_current_build(kBuild, "FW1");
    server.answer_builds({{"1001", "1.0.0"}, {std::to_string(kBuild), "2.1.0"}});
    server.answer_bird(BirdBytes(kBuild));
  }

  std::string store() const { return (root / "store").string(); }
  // The device directory is named by the serial in upper-case hex, as in the sn= parameter of the
  // requests.
  fs::path device() const { return root / "store" / "40F5849A"; }

  ScratchDir scratch{"builds"};
  // root must be declared after scratch: members start up in declaration order, so scratch already
  // exists when root reads its path.
  fs::path root = scratch.path();
  FakeUpdateServer server;
  RecordingDisplay display;
};

TEST_F(DownloadTest, StoresTheCurrentBuildAndRecordsIt) {
  std::vector<uint8_t> file = BirdBytes(kBuild);
  Answer held = FakeUpdateServer::BirdAnswer(file);
  held.delay_ms = 300;  // long enough for the spinner to turn more than once
  server.set_answer("bird", held);
  Updater updater(server.url(), store(), display);
  // An empty build string means the server's current build is taken. The return value is the build
  // number stored, and 0 on failure.
  EXPECT_EQ(updater.Download_Firmware(kSerial, "", false, false), kBuild);

  Events expected = {
      "INFO Retrieving build 99528558",
      "INFO Validating build 99528558 with server",
      "INFO Build 99528558 is valid",
      "spin...",
      "clear Downloading",
  };
  EXPECT_EQ(Collapsed(display.events), expected);
  // This checks that the delay really made the spinner turn, so the collapse above is being
  // tested.
  EXPECT_GE(std::count(display.events.begin(), display.events.end(), "spin Downloading"), 2);
  EXPECT_EQ(ReadText(device() / "99528558.bird"), std::string(file.begin(), file.end()));
  std::string settings = ReadText(device() / ".settings");
  EXPECT_NE(settings.find("LATEST_DOWNLOAD=99528558.bird\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("LAST_DOWNLOAD_DATE="), std::string::npos) << settings;
  // Only the build file and the settings may remain, so no temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(device()))
    EXPECT_TRUE(entry.path().filename() == "99528558.bird" ||
                entry.path().filename() == ".settings")
        << "left behind: " << entry.path();

  // The order is hello, device query, build check, then the transfer.
  std::vector<std::string> requests = {
      "/cgi/u?op=hi&rv=2&",
      "/cgi/u?op=qu&sn=40F5849A&",
      "/cgi/u?op=builds&sn=40F5849A&",
      "/cgi/u?bld=99528558&fw=FW1&no_cal=false&op=bird&sn=40F5849A&",
  };
  EXPECT_EQ(server.requests(), requests);
}

// A rename is durable only once its directory is synced; without that a power cut can bring
// back a settings file older than the build it should name, which a later run then trusts.
// Every rename of a download is synced before the next one.
TEST_F(DownloadTest, EveryRenameIsMadeDurableBeforeTheNext) {
  Updater updater(server.url(), store(), display);
  // Recording starts after construction, so only the download's own renames and syncs are
  // compared.
  durability::Start();
  EXPECT_EQ(updater.Download_Firmware(kSerial, "", false, false), kBuild);
  const Events events = durability::Stop();
  // Recorded paths are canonical, so the device path is made canonical too before the two are
  // compared.
  const std::string directory = fs::canonical(device()).string();
  Events renames, expected;
  // The expected log is built by following each recorded rename with a sync of its parent
  // directory. For example, "rename D/99528558.bird" is expected to be followed right away by
  // "sync D". Comparing this with the whole log fails if a sync is missing, comes late or is
  // extra.
  for (const std::string& event : events) {
    if (event.rfind("rename ", 0) != 0) continue;
    renames.push_back(event);
    expected.push_back(event);
    expected.push_back("sync " + fs::path(event.substr(strlen("rename "))).parent_path().string());
  }
  EXPECT_EQ(events, expected);
  const auto build =
      std::find(renames.begin(), renames.end(), "rename " + directory + "/99528558.bird");
  ASSERT_NE(build, renames.end());
  // The settings rename must come after the build rename. Otherwise the settings could name a
  // build that is not yet in place.
  EXPECT_NE(std::find(build, renames.end(), "rename " + directory + "/.settings"), renames.end())
      << "the settings are saved after the build is in place";
}

TEST_F(DownloadTest, RefusesBadArgumentsBeforeAskingTheServer) {
  // Each case must return 0 and show exactly one error. "4294967296" is one more than the largest
  // uint32_t.
  const struct {
    uint32_t serial;
    const char* build;
    const char* message;
  } cases[] = {
      {kSerial, "abc", "ERROR Build number 'abc' must be an number"},
      {kSerial, "-5", "ERROR Build number '-5' must be an number"},
      {kSerial, "4294967296", "ERROR Build number '4294967296' must be an number"},
      {0, "", "ERROR Serial Number must be non-zero"},
      {0, "12", "ERROR Serial Number must be non-zero"},
  };
  Updater updater(server.url(), store(), display);
  for (const auto& c : cases) {
    display.events.clear();
    EXPECT_EQ(updater.Download_Firmware(c.serial, c.build, false, false), 0u);
    EXPECT_EQ(display.events, Events{c.message});
  }
  // No request is sent and no store directory is created for any of the refused arguments.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(DownloadTest, AFailedTransferIsReportedTwiceAndStoresNothing) {
  Answer cut = FakeUpdateServer::BirdAnswer(BirdBytes(kBuild));
  cut.close_mid_body = true;
  server.set_answer("bird", cut);
  Updater updater(server.url(), store(), display);
  // A build given by name is still checked with the server before the transfer.
  EXPECT_EQ(updater.Download_Firmware(kSerial, std::to_string(kBuild), false, false), 0u);

  Events expected = {
      "INFO Retrieving build 99528558",
      "INFO Validating build 99528558 with server",
      "INFO Build 99528558 is valid",
      "spin...",
      "clear Downloading",
      "ERROR Download failed",
      "ERROR Failed to retreive a valid BIRD file",
  };
  EXPECT_EQ(Collapsed(display.events), expected);
  EXPECT_FALSE(fs::exists(device() / "99528558.bird"));
  // The settings are never given a LATEST_DOWNLOAD entry for a transfer that was cut off.
  EXPECT_EQ(ReadText(device() / ".settings").find("LATEST_DOWNLOAD"), std::string::npos);
}

TEST_F(DownloadTest, ServerRefusalsEndTheDownloadWithTheirOwnMessage) {
  const struct {
    const char* op;
    const char* message;
  } cases[] = {
      {"hi", "ERROR Server request failed for "},
      {"qu", "ERROR No build information for device"},
      {"builds", "ERROR No valid build 99528558"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps one refusal from carrying over into the next case.
    FakeUpdateServer refusing;
    refusing.answer_current_build(kBuild);
    refusing.set_answer(c.op, FakeUpdateServer::Lines({"no"}));
    display.events.clear();
    Updater updater(refusing.url(), store(), display);
    EXPECT_EQ(updater.Download_Firmware(kSerial, "", false, false), 0u);
    ASSERT_FALSE(display.events.empty());
    // This is a prefix test. The "hi" message ends with the server URL, so only its start is
    // compared.
    EXPECT_EQ(display.events.back().rfind(c.message, 0), 0u) << display.events.back();
    // Once any step is refused, the transfer request is never sent.
    for (const std::string& request : refusing.requests())
      EXPECT_EQ(request.find("op=bird"), std::string::npos) << c.op;
  }
}

TEST_F(DownloadTest, ByFingerprintDownloadsForTheDeviceTheServerNames) {
  // The recovery answer maps the fingerprint to kSerial with build 1001, and the download then
  // goes ahead for that device.
  server.answer_recovery(kSerial, 1001);
  server.answer_bird(BirdBytes(1001));
  Fingerprint fingerprint;
  fingerprint.word[0] = 0xA1B2C3D4;
  // The four words go out as eight hex digits each, joined by %20, and the words left unset go out
  // as zeros.
  fingerprint.word[3] = 0x1;
  Updater updater(server.url(), store(), display);
  EXPECT_EQ(updater.Download_Firmware(fingerprint, "", false), 1001u);
  EXPECT_TRUE(fs::exists(device() / "1001.bird"));
  std::vector<std::string> requests = server.requests();
  // There are five requests: the recovery lookup first, then the four of a normal download.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], "/cgi/u?brief=true&fp=A1B2C3D4%2000000000%2000000000%2000000001&op=fix&");
  EXPECT_EQ(requests[4], "/cgi/u?bld=1001&fw=FW1&no_cal=false&op=bird&sn=40F5849A&");

  // A named build wins over the server's.
  EXPECT_EQ(updater.Download_Firmware(fingerprint, std::to_string(kBuild), true), 0u + kBuild);

  // When the recovery lookup is refused, the only result is a single error, with nothing
  // downloaded.
  server.set_answer("fix", FakeUpdateServer::Lines({"nope"}));
  display.events.clear();
  EXPECT_EQ(updater.Download_Firmware(fingerprint, "", false), 0u);
  EXPECT_EQ(display.events,
            Events{"ERROR Failed to retreive recovery information from Halvik update server"});
}

TEST_F(DownloadTest, BuildListComesFromTheServerOrIsEmptyWithAReason) {
  Updater updater(server.url(), store(), display);
  std::map<std::string, std::string> builds = {{"1001", "1.0.0"}, {"99528558", "2.1.0"}};
  // The list is the map of build number to version that SetUp gave the server, and getting it
  // shows nothing.
  EXPECT_EQ(updater.Get_BuildList(kSerial), builds);
  EXPECT_TRUE(display.events.empty());

  server.set_answer("builds", FakeUpdateServer::Lines({"denied"}));
  EXPECT_TRUE(updater.Get_BuildList(kSerial).empty());
  EXPECT_EQ(display.events, Events{"ERROR Failed to retrieve builds for 40F5849A"});

  display.events.clear();
  server.set_answer("hi", FakeUpdateServer::Lines({"down"}));
  EXPECT_TRUE(updater.Get_BuildList(kSerial).empty());
  EXPECT_EQ(display.events, Events{"ERROR Server request failed for " + server.url()});
  // Neither a failed nor a successful listing creates the store directory.
  EXPECT_FALSE(fs::exists(store())) << "listing builds touches no store";
}

}  // namespace
