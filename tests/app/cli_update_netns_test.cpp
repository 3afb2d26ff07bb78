#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BirdFile.h"
#include "BirdWriter.h"
#include "FakeUpdateServer.h"
#include "JsonDocument.h"
#include "LoaderAccess.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"
#include "VerifiedUpdateCases.h"
#include "WholeFile.h"

namespace {

constexpr uint8_t kReboot = 6;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class UpdateCommand : public NetworkUpdateTest {
 protected:
  std::vector<uint8_t> Flash(size_t count) { return Loader().flash(0, count); }
  std::vector<uint8_t> SubCommands() { return Loader().subCommands(); }
  bool Rebooted() {
    for (uint8_t sub : SubCommands())
      if (sub == kReboot) return true;
    return false;
  }
};

TEST_F(UpdateCommand, UpdatesFromAFileAndTheModuleRunsTheNewBuild) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options, "new.bird");
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Updating from Birdfile: " + path +
                       "\n"
                       "Transferring loader to device\n"
                       "Transferring loader block 1 of 1, 304 bytes\n"
                       "Transferred 1 blocks, 304 total bytes\n"
                       "Starting Load on Device\n"
                       "Transferring firmware block 1 of 1, 1004 bytes\n"
                       "Transferred 1 blocks, 1004 total bytes\n"
                       "Update time: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Flash(options.imageSize), birdwriter::FirmwareImage(options));
  EXPECT_EQ(Loader().ramBlocks().size(), 1u);
  EXPECT_EQ(SubCommands().back(), kReboot);

  // The settings land in the device's own store entry, made for this first transfer.
  const std::string settings = Settings();
  EXPECT_NE(settings.find("LATEST_TRANSFER=" + path + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("LAST_TRANSFER_DATE="), std::string::npos) << settings;
  EXPECT_FALSE(Exists(updater_.Home() + "/.settings"));

  ProcessResult listed = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_NE(listed.out.find("40F5849A  02       02      Tamsel         2.3.17 (4321)"),
            std::string::npos)
      << listed.out;
}

// An update as a JSON document: the builds before and after, whether anything reached the
// module and whether it came back with the new firmware; a terminal on stdout gets the JSON alone.
TEST_F(UpdateCommand, JsonTellsWhatTheUpdateDidAndWhyItFailed) {
  const std::string path = WriteImage(NewFirmware(), "new.bird");
  updater_.SetTerminal(true);
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer, "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  nlohmann::json document = OneJsonDocument(r.out);
  EXPECT_TRUE(document["error"].is_null());
  nlohmann::json update = document["update"];
  EXPECT_GT(update["duration"].get<double>(), 0.0);
  update.erase("duration");
  EXPECT_EQ(update, nlohmann::json::parse(R"({"device": "40F5849A", "build_before": 99528558,
      "build_after": 4321, "changed": true, "verified": true, "result": "success",
      "error": null})"));
  EXPECT_NE(r.err.find("Transferred 1 blocks, 1004 total bytes\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Update time: "), std::string::npos) << r.err;

  // The same image again, only if needed: the module runs its build already.
  r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer, "--if-needed", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  update = OneJsonDocument(r.out)["update"];
  update.erase("duration");
  EXPECT_EQ(update, nlohmann::json::parse(R"({"device": "40F5849A", "build_before": 4321,
      "build_after": 4321, "changed": false, "verified": false, "result": "not needed",
      "error": null})"));

  WriteText(updater_.Home() + "/short.bird", "bird\x01\x01");
  using Faults = virtualmodule::LoaderFaults;
  Faults refusing = TypicalLoader();
  refusing.prepareStatus = 13;
  const struct {
    const char* name;
    std::string file;
    Faults loader;
    bool changed;
    const char* message;  // its start
    std::string cause;    // its start; empty: none
  } cases[] = {
      {"an image that can't be read", updater_.Home() + "/short.bird", TypicalLoader(), false,
       "Failed to load bird file", updater_.Home() + "/short.bird: "},
      {"a loader that refuses its first block", path, refusing, true, "Update failed [", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(c.loader);
    r = updater_.Run({"-U", "-d", "40F5849A", "-f", c.file, "-u", kNoServer, "--json"});
    EXPECT_EQ(r.status, 1);
    document = OneJsonDocument(r.out);
    update = document["update"];
    EXPECT_EQ(update["result"], "failed") << r.out;
    EXPECT_EQ(update["changed"], c.changed);
    EXPECT_EQ(update["verified"], false);
    EXPECT_EQ(update["error"], document["error"]);
    const std::string message = update["error"]["message"].get<std::string>();
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    if (c.cause.empty()) {
      EXPECT_TRUE(update["error"]["cause"].is_null()) << r.out;
    } else {
      const std::string cause = update["error"]["cause"].get<std::string>();
      EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
      EXPECT_NE(r.err.find(message + "\n  cause: " + cause + "\n"), std::string::npos) << r.err;
    }
  }
}

// A stray byte just before one of the loader's replies puts the link out of step and the
// reply is lost with it. Requests the loader may take twice go out again once the link is
// back in step; a block whose DATA, SUM or WRITE went unanswered is sent again from its
// PREPARE. Either way the update goes through whole.
TEST_F(UpdateCommand, AStrayByteBeforeALoaderReplyIsSurvived) {
  const struct {
    const char* reply;
    virtualmodule::StrayByte stray;
  } cases[] = {
      {"INIT", {{0x5F, 0x00}}},
      {"PREPARE of the firmware block, in the loader", {{0x5F, 0x03}, 2}},
      {"DATA of the loader block", {{0x5F, 0x01}, 3}},
      {"SUM of the loader block", {{0x5F, 0x04}}},
      {"DATA of the firmware, after a piece was written", {{0x5F, 0x01}, 25}},
      {"SUM of the second firmware piece", {{0x5F, 0x04}, 3}},
      {"WRITE of the first firmware piece", {{0x5F, 0x05}}},
  };
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options, "new.bird");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    StartModule();
    virtualmodule::Faults faults;
    faults.strayByte = c.stray;
    module_->core.setFaults(faults);
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(module_->core.faults().strayByte.seen, c.stray.nth);
    EXPECT_EQ(Flash(options.imageSize), birdwriter::FirmwareImage(options));
    EXPECT_TRUE(Rebooted());
  }
}

// The server names a build that is not stored: the update goes on with the last download,
// and records the stored image's name, which a later update reads back as a build.
TEST_F(UpdateCommand, FallsBackToTheLatestDownloadThenReadsTheTransferBack) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  StoreImage(options, "LATEST_DOWNLOAD=4321.bird\n");
  FakeUpdateServer server;
  server.answer_current_build(9999, "FW1");
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-u", server.url()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("New firmware is available.  Updater will proceed if valid firmware is "
                       "found locally.\nUpdating with the Latest Download\n"
                       "Updating firmware with build: 4321\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(Settings().find("LATEST_TRANSFER=4321.bird\n"), std::string::npos) << Settings();

  StoreImage(options, "LATEST_TRANSFER=4321.bird\n");
  ProcessResult again = updater_.Run({"-U", "-d", "40F5849A", "-u", kNoServer});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("Updating with the Latest Transfer\n"
                           "Updating firmware with build: 4321\n"),
            std::string::npos)
      << again.out;
}

// -G -U: the update takes exactly the build the download just fetched. Were the build lost
// between the steps, the update would ask the server for the current build again, or fall
// back to the latest download.
TEST_F(UpdateCommand, InstallsExactlyTheBuildJustFetched) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  FakeUpdateServer server;
  server.answer_current_build(4321, "FW1");
  server.answer_builds({{"4321", "2.3.17"}});
  server.answer_bird(birdwriter::Encode(birdwriter::FirmwareBlocks(options)));
  ProcessResult r = updater_.Run({"-G", "-U", "-d", "40F5849A", "-u", server.url()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(server.requests_for("qu").size(), 1u);
  EXPECT_EQ(r.out.find("Updating with the Latest"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updating firmware with build: 4321\n"), std::string::npos) << r.out;
  EXPECT_EQ(Flash(options.imageSize), birdwriter::FirmwareImage(options));
  EXPECT_NE(Settings().find("LATEST_TRANSFER=4321.bird\n"), std::string::npos) << Settings();
}

// -G -U as a document: the download and the update each under its own name.
TEST_F(UpdateCommand, JsonOfAFetchAndUpdateHoldsBoth) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  FakeUpdateServer server;
  server.answer_current_build(4321, "FW1");
  server.answer_builds({{"4321", "2.3.17"}});
  server.answer_bird(birdwriter::Encode(birdwriter::FirmwareBlocks(options)));
  ProcessResult r = updater_.Run({"-G", "-U", "-d", "40F5849A", "-u", server.url(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json document = OneJsonDocument(r.out);
  EXPECT_EQ(document["download"]["build_after"], 4321) << r.out;
  EXPECT_EQ(document["download"]["changed"], true);
  EXPECT_EQ(document["update"]["build_before"], 99528558);
  EXPECT_EQ(document["update"]["build_after"], 4321);
  EXPECT_EQ(document["update"]["verified"], true);
}

// A generic image gets the device's serial number written in; the module's own serial number
// is still checked, and the descriptor's is not.
TEST_F(UpdateCommand, PatchesAGenericImageWithTheSerialNumber) {
  birdwriter::FirmwareOptions options = NewFirmware();
  options.generic = true;
  options.serial = 0xDEADDEAD;
  const std::string path = WriteImage(options, "generic.bird");
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  BirdFile patched(path);
  ASSERT_TRUE(patched.ReplaceSerialNumber(kSerial));
  const BirdBlock block = patched.FindBlocks(BirdFile::BLOCK_TYPE_FIRMWARE).at(0);
  const std::vector<uint8_t> expected(block.data + 4, block.data + block.length);
  EXPECT_NE(expected, birdwriter::FirmwareImage(options));
  EXPECT_EQ(Flash(expected.size()), expected);
}

// -b names a build an earlier download left in the store: it goes in without a server to ask,
// over the latest download, and the module comes back running it.
TEST_F(UpdateCommand, InstallsANamedBuildFromTheStoreWithoutAServer) {
  const birdwriter::FirmwareOptions named = NewFirmware();
  birdwriter::FirmwareOptions latest = NewFirmware();
  latest.build = 5555;
  StoreImage(latest, "LATEST_DOWNLOAD=5555.bird\n");
  StoreImage(named, "LATEST_DOWNLOAD=5555.bird\n");
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-b", "4321", "-u", kNoServer});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Updating firmware with build: 4321\nTransferring loader to device\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Flash(named.imageSize), birdwriter::FirmwareImage(named));
  EXPECT_NE(Settings().find("LATEST_TRANSFER=4321.bird\n"), std::string::npos) << Settings();

  ProcessResult listed = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_NE(listed.out.find("40F5849A  02       02      Tamsel         2.3.17 (4321)"),
            std::string::npos)
      << listed.out;
}

// An image made for another model or for another module, or a generic one that has nowhere to
// take the serial number, is refused before the module hears of an update, and the line after
// the refusal says why. -OVERRIDE lets another model's image through.
TEST_F(UpdateCommand, RefusesAnImageMadeForAnotherModule) {
  birdwriter::FirmwareOptions otherModel = NewFirmware();
  otherModel.model = "Rushel";
  birdwriter::FirmwareOptions otherSerial = NewFirmware();
  otherSerial.serial = 0x12345678;
  birdwriter::FirmwareOptions nowhere = NewFirmware();
  nowhere.generic = true;
  nowhere.serialOffset = 0x10000;
  nowhere.descriptorOffset = 0x20000;
  const std::string path = updater_.Home() + "/other.bird";
  const struct {
    const char* name;
    birdwriter::FirmwareOptions image;
    std::string error;
  } cases[] = {
      {"another model", otherModel,
       "Connected device model and Bird file model do not match [Tamsel]\n"
       "Birdfile failed validation\n"
       "  cause: " +
           path + ": it is made for model Rushel, not Tamsel\n"},
      {"another serial number", otherSerial,
       "Birdfile failed validation\n  cause: " + path +
           ": it is made for device 12345678, not 40F5849A\n"},
      {"nowhere for the serial number", nowhere,
       "Could not write the serial number into the bird file\n  cause: " + path +
           ": no firmware image holds the addresses its serial number goes to (00010000, "
           "00020000)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    WriteImage(c.image, "other.bird");
    ProcessResult refused = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.error);
    EXPECT_TRUE(SubCommands().empty());
    EXPECT_FALSE(Exists(SettingsPath()));
  }

  WriteImage(otherModel, "other.bird");
  ProcessResult overridden =
      updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-OVERRIDE", "-u", kNoServer});
  EXPECT_EQ(overridden.status, 0) << overridden.err;
  EXPECT_EQ(Flash(otherModel.imageSize), birdwriter::FirmwareImage(otherModel));
}

TEST_F(UpdateCommand, ReportsWhatItCannotReach) {
  const std::string path = WriteImage(NewFirmware(), "new.bird");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    bool timed;  // the run got as far as reporting its time
  } cases[] = {
      {{"-U", "-d", "12345678", "-f", path}, "Failed to connect to module [12345678]\n", true},
      {{"-U", "-d", "40F5849A", "-r", "D272031D", "-f", path},
       "Failed to connect to link module [D272031D]\n",
       false},
      {{"-U", "-d", "40F5849A"}, "Could not find valid build for this device.\n", false},
      {{"-U", "-d", "40F5849A", "-f", updater_.Home() + "/missing.bird"},
       "Failed to load bird file\n  cause: " + updater_.Home() +
           "/missing.bird: No such file or directory\n",
       false},
      {{"-U", "-d", "12345678", "-b", "1234"},
       "Failed to load bird file\n  cause: " + updater_.UpdaterDirectory() +
           "/12345678/1234.bird: it cannot be read (No such file or directory)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-u", kNoServer});
    ProcessResult r = updater_.Run(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Update time: ") != std::string::npos, c.timed) << r.out;
  }
  EXPECT_TRUE(SubCommands().empty());
  EXPECT_FALSE(Exists(updater_.UpdaterDirectory() + "/40F5849A/.settings"));
}

// Every way the module's loader can fail: the run ends with status 1 in bounded time, the
// module is never rebooted into an image it did not take whole (unless the failure is the
// reboot itself), and the settings are untouched.
TEST_F(UpdateCommand, AFailedStageFailsTheUpdate) {
  using Faults = virtualmodule::LoaderFaults;
  struct Case {
    const char* name;
    Faults faults;
    bool rebootSent;
  };
  auto with = [](auto change) {
    Faults faults = TypicalLoader();
    change(faults);
    return faults;
  };
  const Case cases[] = {
      {"wrong DATA count always", with([](Faults& f) { f.wrongDataCounts = Faults::kAlways; }),
       false},
      {"loader SUM off by one", with([](Faults& f) {
         f.sumOffByOne = true;
         f.transfer = Faults::Transfer::LoaderBlocks;
       }),
       false},
      {"firmware SUM off by one", with([](Faults& f) {
         f.sumOffByOne = true;
         f.transfer = Faults::Transfer::FirmwarePieces;
       }),
       false},
      {"PREPARE refused", with([](Faults& f) { f.prepareStatus = 13; }), false},
      {"block size 0", with([](Faults& f) {
         f.zeroBlockSize = true;
         f.transfer = Faults::Transfer::FirmwarePieces;
       }),
       false},
      {"link lost mid-loader", with([](Faults& f) {
         f.dropAfterData = 3;
         f.transfer = Faults::Transfer::LoaderBlocks;
       }),
       false},
      {"link lost mid-firmware", with([](Faults& f) {
         f.dropAfterData = 20;
         f.transfer = Faults::Transfer::FirmwarePieces;
       }),
       false},
      {"loader never comes back", with([](Faults& f) {
         f.loadReply = Faults::LoadReply::Never;
         f.goneAfterLoad = true;
       }),
       false},
      {"stays connected after REBOOT", with([](Faults& f) { f.rebootIgnored = true; }), true},
  };
  const std::string path = WriteImage(NewFirmware(), "new.bird");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    Loader().setFaults(c.faults);
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.err.find("Update failed ["), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Update time: "), std::string::npos) << r.out;
    EXPECT_EQ(Rebooted(), c.rebootSent);
    EXPECT_FALSE(Exists(updater_.UpdaterDirectory() + "/40F5849A/.settings"));
  }
}

// After its reboot the module must come back running the image's build and version. Whatever
// it comes back with, the settings record the transfer, since the firmware was sent.
TEST_F(UpdateCommand, SucceedsOnlyWhenTheModuleComesBackWithTheNewFirmware) {
  for (const VerifiedUpdateCase& c : kVerifiedUpdateCases) {
    SCOPED_TRACE(c.name);
    StartModule(c.Loader(TypicalLoader()));
    const std::string path = WriteImage(c.Image(NewFirmware()), "image.bird");
    ProcessResult r = updater_.Run(c.Arguments(path, kNoServer));
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(Settings().find("LATEST_TRANSFER=" + path + "\n"), std::string::npos) << Settings();
    // Standard output is the same whether or not the module passes.
    EXPECT_NE(r.out.find("Transferred 1 blocks, 1004 total bytes\nUpdate time: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, c.error ? 1 : 0) << r.err;
    EXPECT_EQ(r.err, c.error ? c.error : "");
    ASSERT_EQ(system(("rm -r '" + updater_.UpdaterDirectory() + "/40F5849A'").c_str()), 0);
  }
}

// A module that answers LOAD before it restarts into its loader is found again over TCP/IP,
// where it was reached, as one on USB is found again on USB. While it restarts it already takes
// a connection and leaves it unread; a restart longer than a reply's wait must not make the
// firmware stage talk to it before its loader answers.
TEST_F(UpdateCommand, FindsTheLoaderAgainWhereTheModuleWasReached) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options, "new.bird");
  for (const int restartMs : {100, 6000}) {
    SCOPED_TRACE(restartMs);
    StartModule(virtualmodule::LoaderFaults{});
    module_->server.setRestartDelay(std::chrono::milliseconds(restartMs));
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Flash(options.imageSize), birdwriter::FirmwareImage(options));
    EXPECT_EQ(SubCommands().back(), kReboot);
  }
}

// A DATA count announced wrong once is sent again, and the image still arrives whole.
TEST_F(UpdateCommand, ResendsAPieceWhoseCountCameBackWrong) {
  virtualmodule::LoaderFaults faults = TypicalLoader();
  faults.wrongDataCounts = 1;
  Loader().setFaults(faults);
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options, "new.bird");
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Flash(options.imageSize), birdwriter::FirmwareImage(options));
}

}  // namespace
