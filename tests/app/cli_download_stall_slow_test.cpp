#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "DeviceHistoryFile.h"
#include "FakeUpdateServer.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

namespace fs = std::filesystem;

// A server that stops sending half-way through the firmware, keeping the connection open,
// for longer than the tool waits for a byte (a minute): the download gives up by itself,
// and the store keeps what it had.
TEST(DownloadFromAStalledServer, GivesUpAndKeepsTheStore) {
  birdwriter::FirmwareOptions options;
  options.serial = 0x40F5849A;
  options.build = 4321;
  FakeUpdateServer server;
  server.answer_current_build(4321, "FW1");
  server.answer_builds({{"4321", "2.3.17"}});
  FakeUpdateServer::Answer stalled =
      FakeUpdateServer::BirdAnswer(birdwriter::Encode(birdwriter::FirmwareBlocks(options)));
  stalled.cut_at = static_cast<int>(stalled.body.size() / 2);
  stalled.hang_at_cut = true;
  server.set_answer("bird", stalled);

  UpdaterProcess updater;
  updater.SetTimeoutSeconds(180);
  const fs::path device = fs::path(updater.UpdaterDirectory()) / "40F5849A";
  fs::create_directories(device);
  std::ofstream(device / ".settings") << "LATEST_DOWNLOAD=1000.bird\n";
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", server.url()});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Download failed\nFailed to retreive a valid BIRD file\n");
  EXPECT_EQ(ReadText(device / ".settings"), "LATEST_DOWNLOAD=1000.bird\n");
  // No part of the image is left; the history says why the download failed.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(device)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{".history", ".settings"}));
  const std::vector<HistoryRecord> lines = ReadDeviceHistory(device.string());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTime(lines[0]), (HistoryRecord{"download", "before=-", "after=-",
                                                  "failed: Download failed", "message="}));
}

// A server that keeps sending, but a byte only every half second, escapes the stall rule;
// the deadline of a short query (two minutes) ends the run, saying so.
TEST(DownloadFromATricklingServer, GivesUpAtTheDeadline) {
  FakeUpdateServer server;
  FakeUpdateServer::Answer trickle = FakeUpdateServer::Lines({"ok"});
  trickle.byte_interval_ms = 500;
  trickle.endless = true;
  server.set_answer("hi", trickle);

  UpdaterProcess updater;
  updater.SetTimeoutSeconds(200);
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", server.url()});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Server request failed for " + server.url() +
                       "\nServer answer not complete within 120 seconds\n");
  EXPECT_GE(took, std::chrono::seconds(120));
  EXPECT_FALSE(fs::exists(updater.UpdaterDirectory() + "/40F5849A"));
}

}  // namespace
