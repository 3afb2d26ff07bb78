#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "DeviceHistoryFile.h"
#include "Eventually.h"
#include "FakeUpdateServer.h"
#include "SmallDisk.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

// What a download (-G) does when the update server, the disk or the operator gets in its way:
// it ends with status 1 (or the interruption's status) in bounded time, and the store holds
// exactly what it held before: the previous image and settings, no partial file.
namespace {

namespace fs = std::filesystem;
using Answer = FakeUpdateServer::Answer;

constexpr uint32_t kBuild = 4321;
const char* const kSerialText = "40F5849A";
const char* const kOldSettings = "LATEST_DOWNLOAD=1000.bird\nLAST_DOWNLOAD_DATE=then\n";

std::vector<uint8_t> BirdBytes(uint32_t build, uint32_t imageSize) {
  birdwriter::FirmwareOptions options;
  options.serial = 0x40F5849A;
  options.build = build;
  options.imageSize = imageSize;
  return birdwriter::Encode(birdwriter::FirmwareBlocks(options));
}

// The answers of a server that has the build, by op.
std::map<std::string, Answer> SoundAnswers(uint32_t imageSize) {
  return {
      {"hi", FakeUpdateServer::Lines({"ok"})},
      {"qu", FakeUpdateServer::Lines({"ok", std::to_string(kBuild), "FW1"})},
      {"builds", FakeUpdateServer::Lines({"ok", std::to_string(kBuild) + ";2.3.17"})},
      {"bird", FakeUpdateServer::BirdAnswer(BirdBytes(kBuild, imageSize))},
  };
}

void AnswerSoundly(FakeUpdateServer& server, uint32_t imageSize) {
  for (const auto& [op, answer] : SoundAnswers(imageSize)) server.set_answer(op, answer);
}

// What an earlier download left: its image and its record.
void StoreEarlierDownload(const fs::path& device) {
  fs::create_directories(device);
  std::ofstream(device / "1000.bird", std::ios::binary) << "earlier image";
  std::ofstream(device / ".settings") << kOldSettings;
}

class DownloadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    updater_.SetTimeoutSeconds(30);
    AnswerSoundly(server_, 64);
    StoreEarlierDownload(Device());
  }

  fs::path Device() const { return fs::path(updater_.UpdaterDirectory()) / kSerialText; }
  ProcessResult Download(const std::string& url) {
    return updater_.Run({"-G", "-d", kSerialText, "-u", url});
  }

  FakeUpdateServer server_;
  UpdaterProcess updater_;
};

// The connection closes after every byte position of each answer the download reads (the
// answer announces its whole length first, so every cut is a transfer error).
TEST_F(DownloadFaults, AnAnswerCutAtAnyByteStoresNothing) {
  const Snapshot before = Snap(updater_.UpdaterDirectory());
  for (const auto& [op, whole] : SoundAnswers(64)) {
    for (size_t at = 0; at < whole.body.size(); ++at) {
      SCOPED_TRACE(op + " cut after " + std::to_string(at) + " bytes");
      Answer cut = whole;
      cut.cut_at = static_cast<int>(at);
      server_.set_answer(op, cut);
      ProcessResult r = Download(server_.url());
      ASSERT_EQ(r.status, 1) << r.out << r.err;
      ASSERT_EQ(Snap(updater_.UpdaterDirectory()), before);
    }
    server_.set_answer(op, whole);
  }
  // The same server, whole again, gives the image: the cuts were all that failed.
  ProcessResult r = Download(server_.url());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Device() / "4321.bird"));
}

TEST_F(DownloadFaults, ServerErrorsAndGarbageStoreNothing) {
  const Snapshot before = Snap(updater_.UpdaterDirectory());
  Answer serverError;
  serverError.status = 500;
  serverError.body = "Internal Server Error\n";
  Answer garbage;
  garbage.body = std::string("\x00\xff\x1b[2J\x7f garbage\r\n\n\n", 18);
  Answer garbageOk = FakeUpdateServer::Lines({"ok", "\x1b\x01\x02\xfe", "\xff\xfe"});
  const struct {
    const char* op;
    Answer answer;
    const char* error;
  } cases[] = {
      {"hi", serverError, "Server request failed for "},
      {"hi", garbage, "Server request failed for "},
      {"qu", serverError, "No build information for device\n"},
      {"qu", garbage, "No build information for device\n"},
      {"builds", serverError, "No valid build 4321\n"},
      {"builds", garbageOk, "No valid build 4321\n"},
      {"bird", serverError, "Download failed\nFailed to retreive a valid BIRD file\n"},
      {"bird", garbage, "Download failed\nFailed to retreive a valid BIRD file\n"},
      {"bird", garbageOk, "Failed to retreive a valid BIRD file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + ": " + c.error);
    server_.set_answer(c.op, c.answer);
    ProcessResult r = Download(server_.url());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(Snap(updater_.UpdaterDirectory()), before);
    AnswerSoundly(server_, 64);
  }
}

// Every download adds its line to the device's history, the failed ones with the first error
// the operator saw; the builds are what the store holds, no module being read.
TEST_F(DownloadFaults, EachDownloadAddsItsLineToTheHistory) {
  Answer serverError;
  serverError.status = 500;
  server_.set_answer("qu", serverError);
  ProcessResult failed = updater_.Run({"-G", "-d", kSerialText, "-u", server_.url(), "-l", "x"});
  EXPECT_EQ(failed.status, 1);
  AnswerSoundly(server_, 64);
  ProcessResult done = Download(server_.url());
  EXPECT_EQ(done.status, 0) << done.err;

  const std::vector<HistoryRecord> lines = ReadDeviceHistory(Device().string());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutTime(lines[0]),
            (HistoryRecord{"download", "before=-", "after=-",
                           "failed: No build information for device", "message=x"}));
  EXPECT_EQ(WithoutTime(lines[1]),
            (HistoryRecord{"download", "before=-", "after=4321", "success", "message="}));
}

// A server that never stops sending, at each of the four queries: the answer is cut at the
// cap while it arrives, so the run ends at once, says why, and never holds more than a few
// times the cap. The child's address space is capped at 1 GiB as well, so that a run without
// the cap fails (by chance, without a word on why) instead of taking the machine's memory.
TEST_F(DownloadFaults, AnEndlessAnswerIsCutAtTheCapAndSaysSo) {
  const Snapshot before = Snap(updater_.UpdaterDirectory());
  updater_.SetMemoryLimit(size_t{1} << 30);
  const std::string cap = "Server answer larger than 89544024 bytes\n";
  const struct {
    const char* op;
    std::string error;
  } cases[] = {
      {"hi", "Server request failed for " + server_.url() + "\n" + cap},
      {"qu", "No build information for device\n" + cap},
      {"builds", "No valid build 4321\n" + cap},
      {"bird", "Download failed\n" + cap + "Failed to retreive a valid BIRD file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Answer endless = SoundAnswers(64).at(c.op);
    endless.endless = true;
    server_.set_answer(c.op, endless);
    ProcessResult r = Download(server_.url());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(Snap(updater_.UpdaterDirectory()), before);
    EXPECT_LT(r.peakMemoryKiB, 1024 * 1024);
    AnswerSoundly(server_, 64);
  }
}

// The FW text of the current-build answer goes back with the download. Text the server put
// there cannot change the query's other parameters: it goes back as one encoded value, and
// what was encoded already goes back as it came.
TEST_F(DownloadFaults, ServerTextCannotChangeTheDownloadQuery) {
  const struct {
    const char* fw;
    const char* sent;
  } cases[] = {
      {"FW1&sn=DEADBEEF&op=evil#", "FW1%26sn%3DDEADBEEF%26op%3Devil%23"},
      {"FW%201 2", "FW%201%202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fw);
    server_.set_answer("qu", FakeUpdateServer::Lines({"ok", std::to_string(kBuild), c.fw}));
    ProcessResult r = Download(server_.url());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server_.requests().back(),
              std::string("/cgi/u?bld=4321&fw=") + c.sent + "&no_cal=false&op=bird&sn=40F5849A&");
    EXPECT_TRUE(fs::exists(Device() / "4321.bird"));
  }
}

// SIGINT, SIGTERM or SIGHUP while the download waits on each of its four queries, the last one
// half-way through the firmware's body: the run ends at once with the signal's status, says
// so, leaves the store as it was and the terminal on a fresh line.
TEST_F(DownloadFaults, AnInterruptionAtAnyStepLeavesTheStoreAsItWas) {
  const struct {
    int number;
    const char* name;
  } kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  const Snapshot before = Snap(updater_.UpdaterDirectory());
  updater_.SetTerminal(true);
  for (const char* op : {"hi", "qu", "builds", "bird"}) {
    for (const auto& signal : kSignals) {
      SCOPED_TRACE(std::string(op) + " " + signal.name);
      FakeUpdateServer server;
      AnswerSoundly(server, 4096);
      Answer held = SoundAnswers(4096).at(op);
      if (std::string(op) == "bird") {
        held.cut_at = static_cast<int>(held.body.size() / 2);
        held.hang_at_cut = true;
      } else {
        held.delay_ms = FakeUpdateServer::kHang;
      }
      server.set_answer(op, held);
      bool reached = false;
      updater_.SetWhileRunning([&](pid_t child) {
        reached = eventually([&] { return !server.requests_for(op).empty(); });
        kill(child, signal.number);
      });
      ProcessResult r = Download(server.url());
      EXPECT_TRUE(reached);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 128 + signal.number);
      EXPECT_NE(r.err.find(std::string("Interrupted (") + signal.name + ")\n"), std::string::npos)
          << r.err;
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.back(), '\n') << r.out;
      EXPECT_EQ(Snap(updater_.UpdaterDirectory()), before);
    }
  }
}

// The store on a file system too small for the new image: the write fails cleanly and the
// earlier image and settings stay. The small disk is mounted before any thread starts: hence
// no fixture with a server.
TEST(DownloadOnAFullDisk, KeepsThePreviousImageAndSettings) {
  UpdaterProcess updater;
  updater.SetTimeoutSeconds(30);
  const fs::path device = fs::path(updater.UpdaterDirectory()) / kSerialText;
  fs::create_directories(device);
  SmallDisk disk(device, "16k", UpdaterProcess::kChildId);
  if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
  ASSERT_TRUE(disk.mounted()) << disk.error();
  StoreEarlierDownload(device);
  const Snapshot before = Snap(updater.UpdaterDirectory());
  FakeUpdateServer server;
  AnswerSoundly(server, 64 * 1024);  // incompressible: far more than the disk holds

  ProcessResult r = updater.Run({"-G", "-d", kSerialText, "-u", server.url()});
  const Snapshot after = Snap(updater.UpdaterDirectory());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timedOut);
  // aErrIO: the disk took only part.
  EXPECT_EQ(r.err, "Failed to write file with 6\n  cause: " +
                       (device / ".4321.bird.part").string() + ": No space left on device\n");
  EXPECT_EQ(after, before);
}

}  // namespace
