// The real updater recovering an LPC17xx module through its boot ROM: the lpc-isp-rom program
// on a pseudo-terminal stands in for the chip, and its flash dump and command log show what
// the updater did to it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "DeviceHistoryFile.h"
#include "Eventually.h"
#include "FakeUpdateServer.h"
#include "ImxSdpRomProcess.h"
#include "JsonDocument.h"
#include "LpcIspRomProcess.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kRom = UPDATER_BINARY_DIR "/lpc-isp-rom";
const std::string kImxRomProgram = UPDATER_BINARY_DIR "/imx-sdp-rom";
const char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
constexpr uint32_t kSerial = 0x40F5849A;
constexpr uint32_t kBuild = 4321;
const birdwriter::Fingerprint kChip = {0x1E0D0410, 0x5A3C7F21, 0x4B2E8C09, 0xF0A50C33};
const char kChipText[] = "1E0D0410:5A3C7F21:4B2E8C09:F0A50C33";
constexpr uint32_t kImageAddress = 0x8000;
constexpr uint32_t kImageSize = 10000;  // three pieces: 4096, 4096 and 1808 bytes
constexpr uint32_t kFlashSize = 512 * 1024;
// A run that ends by itself well inside this has found every failure on its own.
constexpr int kBoundSeconds = 60;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The child runs as UpdaterProcess::kChildId; as root, hand it the serial port.
void shareWithChild(const std::string& path) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), UpdaterProcess::kChildId, UpdaterProcess::kChildId), 0);
  }
}

// A pseudo-terminal whose far end never answers: a serial port with nothing behind it.
class DeadLine {
 public:
  DeadLine() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~DeadLine() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_;
  std::string path_;
};

// Whether the process holds a file lock, as the kernel lists them; looking never takes one.
bool holdsFileLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, type, mode, access;
    pid_t owner = 0;
    if (fields >> id >> type >> mode >> access >> owner && type == "FLOCK" && owner == pid)
      return true;
  }
  return false;
}

class LpcRecoveryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.serial = kSerial;
    options_.build = kBuild;
    options_.imageAddress = kImageAddress;
    options_.imageSize = kImageSize;
    options_.scrambleFor = kChip;
    Renew();
  }

  // A new scratch home (an empty store) holding the image file.
  void Renew() {
    updater_ = std::make_unique<UpdaterProcess>();
    updater_->SetTimeoutSeconds(kBoundSeconds);
    birdFile_ = updater_->Home() + "/recovery.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(birdFile_, options_));
    dump_ = updater_->Home() + "/flash.bin";
  }

  // Flash that starts out zero, so the erase before the transfer shows in the dump.
  void StartRom(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--flash-dump", dump_, "--uid",      kChipText,
                                          "--flash-fill", "00",  "--erase-ms", "5"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    rom_ = std::make_unique<lpcisprom::LpcIspRomProcess>(kRom, arguments);
    shareWithChild(rom_->port());
  }

  // Ends the ROM; the commands it took, in order.
  std::vector<std::string> StopRom() {
    rom_->stop();
    std::vector<std::string> commands;
    std::istringstream lines(rom_->errors());
    const std::string prefix = "lpc-isp-rom: command ";
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, prefix.size(), prefix) == 0)
        commands.push_back(line.substr(prefix.size()));
    }
    return commands;
  }

  static bool started(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      if (command[0] == 'G') return true;
    }
    return false;
  }

  // The plain image at its address, erased flash everywhere else (the last piece is padded
  // with erased bytes up to its copy length).
  void ExpectRecoveredFlash() {
    const Bytes flash = ReadBytes(dump_);
    ASSERT_EQ(flash.size(), kFlashSize);
    Bytes expected(kFlashSize, 0xFF);
    const Bytes image = birdwriter::FirmwareImage(options_);
    std::copy(image.begin(), image.end(), expected.begin() + kImageAddress);
    EXPECT_TRUE(flash == expected);
  }

  // Puts the image into the store as the device's build.
  void StoreImage(uint32_t build) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", kSerial);
    const std::string directory = updater_->UpdaterDirectory() + "/" + name;
    ASSERT_EQ(system(("mkdir -p '" + directory + "'").c_str()), 0);
    ASSERT_EQ(
        system(("cp '" + birdFile_ + "' '" + directory + "/" + std::to_string(build) + ".bird'")
                   .c_str()),
        0);
  }

  bool StoreHasNoDevice(const std::string& name) {
    struct stat entry;
    return stat((updater_->UpdaterDirectory() + "/" + name).c_str(), &entry) != 0;
  }

  birdwriter::FirmwareOptions options_;
  std::string birdFile_;
  std::string dump_;
  std::unique_ptr<UpdaterProcess> updater_;
  std::unique_ptr<lpcisprom::LpcIspRomProcess> rom_;
};

TEST_F(LpcRecoveryCommand, FingerprintIsTheChipsSerialNumberAndLeavesTheChipAlone) {
  StartRom();
  ProcessResult r = updater_->Run({"-N", "-s", rom_->port(), "-u", kNoServer});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "[ 1E0D0410 5A3C7F21 4B2E8C09 F0A50C33 ]\n")) << r.out;
  EXPECT_EQ(StopRom(), std::vector<std::string>{"N"});
}

TEST_F(LpcRecoveryCommand, FingerprintAsJsonWords) {
  StartRom();
  ProcessResult r = updater_->Run({"-N", "-s", rom_->port(), "-u", kNoServer, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      OneJsonDocument(r.out)["fingerprint"],
      nlohmann::json::parse(R"({"words": ["1E0D0410", "5A3C7F21", "4B2E8C09", "F0A50C33"]})"));
  EXPECT_TRUE(contains(r.err, "[ 1E0D0410 5A3C7F21 4B2E8C09 F0A50C33 ]\n")) << r.err;
}

// Every way to name the image ends with the descrambled image in flash and the chip started.
TEST_F(LpcRecoveryCommand, RecoversFromEveryImageSource) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after -U -t RECOVER -s PORT
    std::function<void(FakeUpdateServer&)> prepare;
    const char* shown;        // the line naming the image
    const char* baudCommand;  // the rate switch the chip must have seen, or null
  };
  const auto noServer = [](FakeUpdateServer&) {};
  const auto serverKnowsChip = [this](FakeUpdateServer& server) {
    server.answer_recovery(kSerial, kBuild);
    server.answer_current_build(kBuild);
    server.answer_builds({{std::to_string(kBuild), "1.0.0"}, {"9999", "2.0.0"}});
    server.answer_bird(ReadBytes(birdFile_));
  };
  const Case cases[] = {
      {"file", {"-f", "BIRD"}, noServer, "Recovering from Birdfile: ", nullptr},
      {"file at 57600 baud",
       {"-f", "BIRD", "-o", "57600"},
       noServer,
       "Recovering from Birdfile: ",
       "B 57600 1"},
      {"store",
       {"-d", "40F5849A", "-b", "4321"},
       [this](FakeUpdateServer&) { StoreImage(kBuild); },
       "Recovering firmware with build: 4321",
       nullptr},
      {"server", {}, serverKnowsChip, "Recovering firmware with build: 4321", nullptr},
      // The build asked for wins over the server's; the device still comes from the server.
      {"server with a build",
       {"-b", "4321"},
       [&](FakeUpdateServer& server) {
         serverKnowsChip(server);
         server.answer_recovery(kSerial, 9999);
       },
       "Recovering firmware with build: 4321",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    FakeUpdateServer server;
    c.prepare(server);
    StartRom();
    std::vector<std::string> arguments = {"-U",         "-t", "RECOVER",   "-s",
                                          rom_->port(), "-u", server.url()};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "BIRD" ? birdFile_ : argument);
    ProcessResult r = updater_->Run(arguments);
    const std::vector<std::string> commands = StopRom();

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    EXPECT_TRUE(contains(r.out, "Transferring firmware block 1 of 1, 10000 bytes\n")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "Transferred 1 blocks, 10000 total bytes\nRebooting Device\nUpdate time: "))
        << r.out;
    ExpectRecoveredFlash();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "N");
    EXPECT_EQ(commands.back(), "G 0 T");
    if (c.baudCommand) {
      EXPECT_EQ(commands[1], c.baudCommand);  // before anything else is sent at the new rate
      EXPECT_TRUE(contains(rom_->errors(), " 0 at a wrong rate")) << rom_->errors();
    }
    if (c.arguments.empty()) {
      EXPECT_TRUE(contains(r.out, "Downloading firmware build 4321\n")) << r.out;
      ASSERT_EQ(server.requests_for("fix").size(), 1u);
      EXPECT_EQ(server.requests_for("fix")[0].at("fp"),
                "1E0D0410%205A3C7F21%204B2E8C09%20F0A50C33");
    }
  }
}

// A recovery adds its line to the history of the device it recovered, also when only the
// file it was given names that device.
TEST_F(LpcRecoveryCommand, EachRecoveryAddsItsLineToTheDeviceHistory) {
  StoreImage(kBuild);
  const std::vector<std::vector<std::string>> runs = {
      {"-d", "40F5849A", "-b", "4321", "-l", "bench\trescue"},
      {"-f", birdFile_},
  };
  for (const std::vector<std::string>& run : runs) {
    StartRom();
    std::vector<std::string> arguments = {"-U",         "-t", "RECOVER", "-s",
                                          rom_->port(), "-u", kNoServer};
    arguments.insert(arguments.end(), run.begin(), run.end());
    ProcessResult r = updater_->Run(arguments);
    StopRom();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  const std::vector<HistoryRecord> lines =
      ReadDeviceHistory(updater_->UpdaterDirectory() + "/40F5849A");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutTime(lines[0]), (HistoryRecord{"recovery", "before=-", "after=4321", "success",
                                                  "message=bench rescue"}));
  EXPECT_EQ(WithoutTime(lines[1]),
            (HistoryRecord{"recovery", "before=-", "after=4321", "success", "message="}));
}

// -N then -U in one run, as the help shows it, and a second run on a chip that an earlier run
// left synchronised in ISP mode: each probe meets a boot ROM that has had its handshake already,
// at the rate -o gave the first one.
TEST_F(LpcRecoveryCommand, FingerprintAndRecoveryInOneRunAlsoOnAChipLeftInIspMode) {
  struct Case {
    const char* name;
    int earlierFingerprintRuns;
    std::vector<std::string> rate;  // given to every run
  };
  const Case cases[] = {{"fresh chip", 0, {}},
                        {"fresh chip at 57600 baud", 0, {"-o", "57600"}},
                        {"after a fingerprint run", 1, {}},
                        {"after two fingerprint runs at 57600 baud", 2, {"-o", "57600"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    StartRom();
    for (int run = 0; run < c.earlierFingerprintRuns; ++run) {
      std::vector<std::string> arguments = {"-N", "-s", rom_->port(), "-u", kNoServer};
      arguments.insert(arguments.end(), c.rate.begin(), c.rate.end());
      ProcessResult earlier = updater_->Run(arguments);
      ASSERT_EQ(earlier.status, 0) << earlier.err;
    }
    std::vector<std::string> arguments = {"-N",         "-U", "-t",      "RECOVER", "-s",
                                          rom_->port(), "-f", birdFile_, "-u",      kNoServer};
    arguments.insert(arguments.end(), c.rate.begin(), c.rate.end());
    ProcessResult r = updater_->Run(arguments);
    const std::vector<std::string> commands = StopRom();

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        contains(r.out, "[ 1E0D0410 5A3C7F21 4B2E8C09 F0A50C33 ]\nRecovering from Birdfile: "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Transferring firmware block 1 of 1, 10000 bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Transferred 1 blocks, 10000 total bytes\nRebooting Device\n"))
        << r.out;
    ExpectRecoveredFlash();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "N"), c.earlierFingerprintRuns + 2);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "G 0 T");
    EXPECT_TRUE(contains(rom_->errors(), " 0 at a wrong rate")) << rom_->errors();
  }
}

// A chip that an earlier run left synchronised listens only at the rate that run last used, -o
// included: a later run given the same rate finds it there, after a fingerprint read as after a
// recovery that failed once it had switched the chip to its flash rate (PORT and BIRD stand for
// the ROM's port and the image file).
TEST_F(LpcRecoveryCommand, ALaterRunFindsTheChipAtTheRateAnEarlierRunLeftItAt) {
  struct Case {
    const char* name;
    std::vector<std::string> romOptions;
    std::vector<std::string> earlier;
    int earlierStatus;
    std::vector<std::string> later;
    int laterStatus;
    const char* shown;  // by the later run
  };
  const std::vector<std::string> recovery = {"-U", "-t", "RECOVER", "-s", "PORT", "-f", "BIRD"};
  auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const Case cases[] = {
      {"a recovery after a fingerprint read",
       {},
       {"-N", "-s", "PORT", "-o", "57600"},
       0,
       with(recovery, {"-o", "57600"}),
       0,
       "Rebooting Device\n"},
      // The copy is refused every time: the later run must reach it, not fail to find the chip.
      {"a recovery after a failed one",
       {"--fail", "C=9"},
       with(recovery, {"-o", "9600"}),
       1,
       with(recovery, {"-o", "9600"}),
       1,
       "Transferring firmware block 1 of 1, 10000 bytes\n"},
      {"a fingerprint read at a rate of its own after a failed recovery",
       {"--fail", "C=9"},
       recovery,
       1,
       {"-N", "-s", "PORT", "-o", "57600"},
       0,
       "[ 1E0D0410 5A3C7F21 4B2E8C09 F0A50C33 ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    StartRom(c.romOptions);
    auto run = [&](const std::vector<std::string>& words) {
      std::vector<std::string> arguments = {"-u", kNoServer};
      for (const std::string& word : words)
        arguments.push_back(word == "PORT" ? rom_->port() : word == "BIRD" ? birdFile_ : word);
      return updater_->Run(arguments);
    };
    ProcessResult earlier = run(c.earlier);
    ASSERT_EQ(earlier.status, c.earlierStatus) << earlier.out << earlier.err;
    ProcessResult later = run(c.later);
    StopRom();

    EXPECT_EQ(later.status, c.laterStatus) << later.out << later.err;
    EXPECT_FALSE(contains(later.err, "Could not get Device Identifier")) << later.err;
    EXPECT_TRUE(contains(later.out, c.shown)) << later.out;
    if (later.status == 0 && c.later.front() == "-U") ExpectRecoveredFlash();
  }
}

// The block messages count the blocks that go to flash: a block of just four image bytes is
// not firmware and is left out of the count as well as out of flash, wherever it stands.
TEST_F(LpcRecoveryCommand, BlockMessagesCountTheBlocksThatAreFlashed) {
  constexpr uint32_t kSecondAddress = 0x20000;
  constexpr uint32_t kShortAddress = 0x30000;
  const Bytes second = birdwriter::ImageBytes(300, 9);
  const birdwriter::Block secondBlock =
      birdwriter::FirmwareBlock(kSecondAddress, birdwriter::Scramble(second, kChip));
  const birdwriter::Block shortBlock = birdwriter::FirmwareBlock(kShortAddress, {1, 2, 3, 4});
  struct Case {
    const char* name;
    std::vector<birdwriter::Block> after;  // the blocks after the 10000-byte image
  };
  const Case cases[] = {{"two images", {secondBlock}},
                        {"a short block last", {secondBlock, shortBlock}},
                        {"a short block between", {shortBlock, secondBlock}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::vector<birdwriter::Block> blocks = birdwriter::FirmwareBlocks(options_);
    blocks.insert(blocks.end(), c.after.begin(), c.after.end());
    ASSERT_TRUE(birdwriter::WriteFile(birdFile_, blocks));
    StartRom();
    ProcessResult r = updater_->Run(
        {"-U", "-t", "RECOVER", "-s", rom_->port(), "-f", birdFile_, "-u", kNoServer});
    StopRom();

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out,
                         "Transferring firmware block 1 of 2, 10000 bytes\n"
                         "Transferring firmware block 2 of 2, 300 bytes\n"
                         "Transferred 2 blocks, 10300 total bytes\n"))
        << r.out;
    const Bytes flash = ReadBytes(dump_);
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(Bytes(flash.begin() + kSecondAddress, flash.begin() + kSecondAddress + 300) ==
                second);
    EXPECT_TRUE(Bytes(flash.begin() + kShortAddress, flash.begin() + kShortAddress + 4) ==
                Bytes(4, 0xFF));
  }
}

// Two runs on one chip's port would interleave their commands: while a recovery is under way
// (its chip erasing), a second run on the same port, named through another path, refuses at
// once and sends the chip nothing. A run that ended has left the port free.
TEST_F(LpcRecoveryCommand, ASecondRunOnTheSamePortRefusesWhileTheFirstIsUnderWay) {
  StartRom({"--erase-ms", "100"});
  const std::string link = updater_->Home() + "/rom-port";
  ASSERT_EQ(symlink(rom_->port().c_str(), link.c_str()), 0);

  UpdaterProcess other;
  other.SetEnv("HOME", updater_->Home());
  ProcessResult second;
  bool reached = false;
  updater_->SetWhileRunning([&](pid_t first) {
    reached = eventually([&] { return holdsFileLock(first); });
    second = other.Run({"-N", "-s", link, "-u", kNoServer});
  });
  ProcessResult first =
      updater_->Run({"-U", "-t", "RECOVER", "-s", rom_->port(), "-f", birdFile_, "-u", kNoServer});
  updater_->SetWhileRunning(nullptr);
  // The started chip answers nobody, but the port is no longer taken.
  ProcessResult later = other.Run({"-N", "-s", link, "-u", kNoServer});
  const std::vector<std::string> commands = StopRom();

  ASSERT_TRUE(reached);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Serial port " + link + " is in use by another run of the updater\n");
  EXPECT_EQ(first.status, 0) << first.err;
  ExpectRecoveredFlash();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "N"), 1);
  EXPECT_EQ(commands.back(), "G 0 T");
  EXPECT_FALSE(contains(later.err, "in use")) << later.err;
}

// SIGINT while the chip erases, SIGTERM while the image for it downloads: the run ends at once
// with the signal's status and says so, the chip is never started, and the store holds what it
// held, with no part of the download left behind.
TEST_F(LpcRecoveryCommand, AnInterruptedRecoveryLeavesTheStoreAsItWas) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // after -U -t RECOVER -s PORT -u URL
    int signal;
    const char* message;
  } cases[] = {
      {"erasing the chip", {"-d", "40F5849A", "-b", "4321"}, SIGINT, "Interrupted (SIGINT)\n"},
      {"downloading the image", {}, SIGTERM, "Interrupted (SIGTERM)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    StoreImage(c.arguments.empty() ? 1000 : kBuild);
    std::ofstream(updater_->UpdaterDirectory() + "/40F5849A/.settings")
        << "LATEST_DOWNLOAD=1000.bird\nLAST_DOWNLOAD_DATE=then\n";
    const Snapshot before = Snap(updater_->UpdaterDirectory());
    FakeUpdateServer server;
    server.answer_recovery(kSerial, kBuild);
    server.answer_current_build(kBuild);
    server.answer_builds({{std::to_string(kBuild), "1.0.0"}});
    FakeUpdateServer::Answer held = FakeUpdateServer::BirdAnswer(ReadBytes(birdFile_));
    held.cut_at = static_cast<int>(held.body.size() / 2);
    held.hang_at_cut = true;
    server.set_answer("bird", held);
    StartRom({"--erase-ms", "100", "--announce-commands"});

    bool reached = false;
    updater_->SetWhileRunning([&](pid_t child) {
      reached = c.arguments.empty()
                    ? eventually([&] { return !server.requests_for("bird").empty(); })
                    : !rom_->waitForLine("command E ", kBoundSeconds).empty();
      kill(child, c.signal);
    });
    std::vector<std::string> arguments = {"-U",         "-t", "RECOVER",   "-s",
                                          rom_->port(), "-u", server.url()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult r = updater_->Run(arguments);
    updater_->SetWhileRunning(nullptr);
    const std::vector<std::string> commands = StopRom();

    EXPECT_TRUE(reached);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(started(commands)) << rom_->errors();
    EXPECT_EQ(Snap(updater_->UpdaterDirectory()), before);
  }
}

// A recovery as a document: the device the server named for the chip and the build written
// (its own download is part of it, not a download of the run); a chip that never answers
// leaves a failed recovery that sent nothing.
TEST_F(LpcRecoveryCommand, JsonTellsTheDeviceFoundAndTheBuildWritten) {
  FakeUpdateServer server;
  server.answer_recovery(kSerial, kBuild);
  server.answer_current_build(kBuild);
  server.answer_builds({{std::to_string(kBuild), "1.0.0"}});
  server.answer_bird(ReadBytes(birdFile_));
  StartRom();
  ProcessResult r =
      updater_->Run({"-U", "-t", "RECOVER", "-s", rom_->port(), "-u", server.url(), "--json"});
  StopRom();
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json document = OneJsonDocument(r.out);
  EXPECT_FALSE(document.contains("download")) << r.out;
  nlohmann::json recovery = document["recovery"];
  recovery.erase("duration");
  EXPECT_EQ(recovery, nlohmann::json::parse(R"({"device": "40F5849A", "build_before": null,
      "build_after": 4321, "changed": true, "verified": false, "result": "success",
      "error": null})"));
  EXPECT_TRUE(contains(r.err, "Transferred 1 blocks, 10000 total bytes\n")) << r.err;

  DeadLine line;
  shareWithChild(line.path());
  r = updater_->Run(
      {"-U", "-t", "RECOVER", "-s", line.path(), "-d", "40F5849A", "-f", birdFile_, "--json"});
  EXPECT_EQ(r.status, 1);
  document = OneJsonDocument(r.out);
  recovery = document["recovery"];
  EXPECT_EQ(recovery["result"], "failed") << r.out;
  EXPECT_EQ(recovery["changed"], false);
  EXPECT_EQ(recovery["error"], document["error"]);
  EXPECT_EQ(recovery["error"]["message"], "Could not get Device Identifier");
  EXPECT_TRUE(contains(r.err, "Could not get Device Identifier\n  cause: ")) << r.err;
}

// Each failure ends the run with status 1 by itself, says why, and never starts the chip.
TEST_F(LpcRecoveryCommand, FailuresEndInTimeWithoutStartingTheChip) {
  enum Port { kRom, kDeadLine, kDevNull, kNone };
  enum Reach { kFlash, kFingerprint, kNothing };  // how far the run may get with the chip
  struct Case {
    const char* name;
    Port port;
    std::vector<std::string> romOptions;
    std::vector<std::string> arguments;  // after -U -t RECOVER -s PORT; BIRD is the image file
    const char* message;
    Reach reach;
  };
  const Case cases[] = {
      {"a line nobody answers",
       kDeadLine,
       {},
       {"-d", "40F5849A", "-f", "BIRD"},
       "Could not get Device Identifier\n",
       kFingerprint},
      {"not a serial port",
       kDevNull,
       {},
       {"-d", "40F5849A", "-f", "BIRD"},
       "Could not get Device Identifier\n",
       kFingerprint},
      {"no port",
       kNone,
       {},
       {"-f", "BIRD"},
       "Must specify the serial port used for connecting\n",
       kFingerprint},
      {"silent in the middle of the image",
       kRom,
       {"--silent-after", "6000"},
       {"-f", "BIRD"},
       "Recovery failed [",
       kFlash},
      {"unlock refused", kRom, {"--fail", "U=15"}, {"-f", "BIRD"}, "Recovery failed [", kFlash},
      {"erase refused", kRom, {"--fail", "E=11"}, {"-f", "BIRD"}, "Recovery failed [", kFlash},
      {"copy refused", kRom, {"--fail", "C=9"}, {"-f", "BIRD"}, "Recovery failed [", kFlash},
      {"rate refused",
       kRom,
       {"--fail", "B=17"},
       {"-f", "BIRD", "-o", "9600"},
       "Recovery failed [",
       kFlash},
      {"echo not restored",
       kRom,
       {"--fail", "A=1"},
       {"-f", "BIRD"},
       "Recovery Error transfering data to device ==> [",
       kFlash},
      {"generic image",
       kRom,
       {},
       {"-f", "GENERIC"},
       "Updater does not support offline recovery\n",
       kFingerprint},
      {"blocks that do not add up",
       kRom,
       {},
       {"-f", "MISMATCH"},
       "block parsing mismatch in number of blocks (",
       kNothing},
      {"chip unknown to the server",
       kRom,
       {},
       {},
       "Device for this chip unknown: give its serial number (-d) or a bird file (-f)\n",
       kFingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    birdwriter::FirmwareOptions generic = options_;
    generic.generic = true;
    const std::string genericFile = updater_->Home() + "/generic.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(genericFile, generic));
    const std::string mismatchFile = updater_->Home() + "/mismatch.bird";
    const std::vector<birdwriter::Block> blocks = birdwriter::FirmwareBlocks(options_);
    ASSERT_TRUE(birdwriter::WriteBytes(mismatchFile, birdwriter::Encode(birdwriter::Payload(
                                                         blocks, uint32_t(blocks.size() + 1)))));
    DeadLine dead;
    std::vector<std::string> arguments = {"-U", "-t", "RECOVER", "-u", kNoServer};
    switch (c.port) {
      case kRom:
        StartRom(c.romOptions);
        arguments.insert(arguments.end(), {"-s", rom_->port()});
        break;
      case kDeadLine:
        shareWithChild(dead.path());
        arguments.insert(arguments.end(), {"-s", dead.path()});
        break;
      case kDevNull: arguments.insert(arguments.end(), {"-s", "/dev/null"}); break;
      case kNone: break;
    }
    for (const std::string& argument : c.arguments) {
      if (argument == "BIRD") {
        arguments.push_back(birdFile_);
      } else if (argument == "GENERIC") {
        arguments.push_back(genericFile);
      } else if (argument == "MISMATCH") {
        arguments.push_back(mismatchFile);
      } else {
        arguments.push_back(argument);
      }
    }
    ProcessResult r = updater_->Run(arguments);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.out, "Rebooting Device")) << r.out;
    // No store entry is ever made for a device without a serial number.
    EXPECT_TRUE(StoreHasNoDevice("00000000"));
    if (c.port != kRom) continue;
    const std::vector<std::string> commands = StopRom();
    EXPECT_FALSE(started(commands)) << rom_->errors();
    if (c.reach == kFingerprint) { EXPECT_EQ(commands, std::vector<std::string>{"N"}); }
    if (c.reach == kNothing) { EXPECT_TRUE(commands.empty()) << rom_->errors(); }
  }
}

// An image a recovery can't load stops it before anything reaches the chip, the fingerprint
// read included, and the cause line says what is wrong with the file.
TEST_F(LpcRecoveryCommand, AnImageThatCannotBeLoadedSaysWhy) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& home)> make;  // answers the file's path
    std::string cause;
  };
  const std::vector<uint8_t> good = birdwriter::Encode(birdwriter::FirmwareBlocks(options_));
  const size_t half = good.size() / 2;
  const Case cases[] = {
      {"missing", [](const std::string& home) { return home + "/missing.bird"; },
       "No such file or directory"},
      {"empty",
       [](const std::string& home) {
         const std::string path = home + "/empty.bird";
         EXPECT_TRUE(birdwriter::WriteBytes(path, {}));
         return path;
       },
       "the file is empty"},
      {"truncated",
       [&](const std::string& home) {
         const std::string path = home + "/truncated.bird";
         EXPECT_TRUE(birdwriter::WriteBytes(
             path, std::vector<uint8_t>(good.begin(), good.begin() + long(half))));
         return path;
       },
       "the file is truncated at byte " + std::to_string(half) +
           ": its compressed data ends early"},
      {"a directory",
       [](const std::string& home) {
         const std::string path = home + "/folder.bird";
         EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
         return path;
       },
       "it is a directory"},
      {"a FIFO",
       [](const std::string& home) {
         const std::string path = home + "/pipe.bird";
         EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
         return path;
       },
       "it is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    StartRom();
    const std::string path = c.make(updater_->Home());
    ProcessResult r =
        updater_->Run({"-U", "-t", "RECOVER", "-s", rom_->port(), "-f", path, "-u", kNoServer});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(
        contains(r.err, "Failed to load bird file\n  cause: " + path + ": " + c.cause + "\n"))
        << r.err;
    EXPECT_EQ(StopRom(), std::vector<std::string>{}) << rom_->errors();
  }
}

// A fingerprint read that finds no chip says what it found at the port: what stands there when
// it is no serial line, else how far each boot ROM family got. A recovery says the same under
// its own message.
TEST_F(LpcRecoveryCommand, AFailedFingerprintSaysWhatIsAtThePort) {
  enum Port { kRegularFile, kDeadLine, kImxRom, kLpcRom };
  struct Case {
    const char* name;
    Port port;
    std::vector<std::string> romOptions;
    bool storedLoader;  // the store holds a default recovery image with a loader block
    bool recovery;      // -U -t RECOVER -d 40F5849A -f BIRD in place of -N
    std::string cause;  // after "PORT: "; BIRD stands for the image file
  };
  const std::string lpcSilent = "LPC boot ROM: no answer to synchronisation at 115200 baud; ";
  const Case cases[] = {
      {"a regular file", kRegularFile, {}, false, false, "it is a regular file, not a serial port"},
      {"a regular file, recovering",
       kRegularFile,
       {},
       false,
       true,
       "it is a regular file, not a serial port"},
      {"nothing behind the line, no recovery loader",
       kDeadLine,
       {},
       false,
       false,
       lpcSilent + "i.MX boot ROM: no recovery loader to send: No recovery image stored for "
                   "DEADDEAD"},
      {"nothing behind the line",
       kDeadLine,
       {},
       true,
       false,
       lpcSilent + "i.MX boot ROM: no answer to the status query"},
      {"nothing behind the line, recovering",
       kDeadLine,
       {},
       false,
       true,
       lpcSilent + "i.MX boot ROM: BIRD holds no recovery loader"},
      {"an i.MX boot ROM that stops answering",
       kImxRom,
       {"--silent-after", "40"},
       true,
       false,
       lpcSilent + "i.MX boot ROM: it answers, but did not confirm the recovery loader"},
      {"an LPC boot ROM that keeps its serial number",
       kLpcRom,
       {"--fail", "N=1"},
       false,
       false,
       "LPC boot ROM: synchronised, but its serial number could not be read; i.MX boot ROM: no "
       "recovery loader to send: No recovery image stored for DEADDEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    if (c.storedLoader) {
      const std::string directory = updater_->UpdaterDirectory() + "/DEADDEAD";
      ASSERT_EQ(system(("mkdir -p '" + directory + "'").c_str()), 0);
      birdwriter::FirmwareOptions image;
      image.loaderSize = 512;
      ASSERT_TRUE(birdwriter::WriteFirmwareFile(directory + "/7.bird", image));
      std::ofstream(directory + "/.settings") << "LATEST_DOWNLOAD=7.bird\n";
    }
    DeadLine dead;
    std::unique_ptr<imxsdprom::ImxSdpRomProcess> imxRom;
    std::string port;
    switch (c.port) {
      case kRegularFile: port = birdFile_; break;
      case kDeadLine: port = dead.path(); break;
      case kImxRom:
        imxRom = std::make_unique<imxsdprom::ImxSdpRomProcess>(kImxRomProgram, c.romOptions);
        port = imxRom->portPath();
        break;
      case kLpcRom:
        StartRom(c.romOptions);
        port = rom_->port();
        break;
    }
    shareWithChild(port);
    std::vector<std::string> arguments = {"-N", "-s", port, "-u", kNoServer};
    if (c.recovery)
      arguments = {"-U",       "-t", "RECOVER", "-s", port,     "-d",
                   "40F5849A", "-f", birdFile_, "-u", kNoServer};
    ProcessResult r = updater_->Run(arguments);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string cause = c.cause;
    const size_t bird = cause.find("BIRD");
    if (bird != std::string::npos) cause.replace(bird, 4, birdFile_);
    const char* message =
        c.recovery ? "Could not get Device Identifier\n" : "Got no response from chip\n";
    EXPECT_TRUE(contains(r.err, message + std::string("  cause: ") + port + ": " + cause + "\n"))
        << r.err;
  }
}

}  // namespace
