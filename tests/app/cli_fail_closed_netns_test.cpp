// What an operator's slips and broken inputs must never do: a typo in a number, a broken or
// strange file, a failed download. Each run ends with status 1, says why, and leaves the
// module (and, where the run stops at the command line, the server and the store) untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "FakeUpdateServer.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"

namespace {

namespace bw = birdwriter;

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FailClosed : public NetworkUpdateTest {
 protected:
  // A server whose current build is stored and valid: what a run that took a typo for
  // "choose the build yourself" would install.
  void OfferStoredBuild(FakeUpdateServer& server) {
    const bw::FirmwareOptions options = NewFirmware();
    server.answer_current_build(options.build, "FW1");
    server.answer_builds({{std::to_string(options.build), options.version}});
    server.answer_bird(bw::Encode(bw::FirmwareBlocks(options)));
  }
  bool ModuleUntouched() { return Loader().subCommands().empty(); }
};

// A number the help does not allow fails the parse: nothing is asked of the server, nothing
// is written to the store, no request reaches the module.
TEST_F(FailClosed, ABuildOrRateTypoStopsTheRunBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"-b", "abc"}, "Invalid build number obtained from argument [abc]\n"},
      {{"-b", "9952860l"}, "Invalid build number obtained from argument [9952860l]\n"},
      {{"-b", "-1"}, "Invalid build number obtained from argument [-1]\n"},
      {{"-b", "4294967297"}, "Invalid build number obtained from argument [4294967297]\n"},
      {{"-o", "abc"}, "Invalid baud rate obtained from argument [abc]\n"},
      {{"-o", "12345"}, "Invalid baud rate obtained from argument [12345]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    FakeUpdateServer server;
    OfferStoredBuild(server);
    std::vector<std::string> arguments = {"-G", "-U", "-d", "40F5849A", "-u", server.url()};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    ProcessResult r = updater_.Run(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(Contains(r.err, "Application Usage:")) << r.err;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(Exists(updater_.UpdaterDirectory()));
    EXPECT_TRUE(ModuleUntouched());
  }
}

// -G -U promises exactly the build it fetches: when the fetch fails, a build stored earlier
// must not go in instead.
TEST_F(FailClosed, AFailedDownloadStopsTheUpdateAfterIt) {
  bw::FirmwareOptions older = NewFirmware();
  older.build = 1234;
  ASSERT_EQ(system(("mkdir -p '" + DeviceDirectory() + "'").c_str()), 0);
  ASSERT_TRUE(bw::WriteFirmwareFile(DeviceDirectory() + "/1234.bird", older));
  std::ofstream(SettingsPath()) << "LATEST_DOWNLOAD=1234.bird\n";

  FakeUpdateServer server;
  server.answer_current_build(4321, "FW1");
  server.answer_builds({{"4321", "2.3.17"}});
  server.set_answer("bird", FakeUpdateServer::Lines({"ok", "not base64 at all!"}));
  ProcessResult r = updater_.Run({"-G", "-U", "-d", "40F5849A", "-u", server.url()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "Failed to retreive a valid BIRD file\n"
                       "Update not attempted: the download of its build failed\n"))
      << r.err;
  EXPECT_FALSE(Contains(r.out, "Updating")) << r.out;
  EXPECT_TRUE(ModuleUntouched());
  EXPECT_EQ(Settings(), "LATEST_DOWNLOAD=1234.bird\n");
}

// A file named with -f gets every check a stored file gets, and more: it must be a file, of
// a firmware file's size, whose blocks add up. Each refusal names the file and its fault, and
// the cause line under "Failed to load bird file" says exactly what is wrong with it.
TEST_F(FailClosed, RefusesBrokenAndStrangeFilesBeforeConnecting) {
  const bw::FirmwareOptions options = NewFirmware();
  const std::vector<bw::Block> blocks = bw::FirmwareBlocks(options);
  const std::vector<uint8_t> good = bw::Encode(blocks);
  std::vector<uint8_t> xird = good;
  xird[0] = 'X';
  std::vector<uint8_t> damaged = good;
  damaged[6] ^= 0xFF;  // the compressed stream's own header
  std::vector<uint8_t> noChecksum = bw::Payload(blocks);
  noChecksum.resize(noChecksum.size() - 4);
  const std::string home = updater_.Home();
  const std::string fifo = home + "/pipe.bird";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(system(("mkdir '" + home + "/folder.bird'").c_str()), 0);
  const std::string huge = home + "/huge.bird";
  ASSERT_TRUE(bw::WriteBytes(huge, good));
  ASSERT_EQ(truncate(huge.c_str(), 65 * 1024 * 1024), 0);  // sparse: costs no disk

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // written to NAME.bird unless path is given
    std::string path;
    std::string reason;
    std::string cause = "";  // when it says more than the reason
  };
  const Case cases[] = {
      {"signature", xird, "", "its signature reads \"Xird\", not \"bird\""},
      {"version", bw::Encode(blocks, 0x0901), "",
       "its format version 0x0901 is not one this updater reads"},
      {"count", bw::Encode(bw::Payload(blocks, uint32_t(blocks.size() + 1))), "",
       "block parsing mismatch in number of blocks (" + std::to_string(blocks.size()) +
           " != " + std::to_string(blocks.size() + 1) + ")"},
      {"size", bw::Encode(noChecksum), "",
       "block parsing mismatch in data size (-4 bytes remaining)"},
      {"empty", {}, "", "the file is empty"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), "",
       "its compressed data is truncated or damaged",
       "the file is truncated at byte " + std::to_string(good.size() / 2) +
           ": its compressed data ends early"},
      {"damaged", damaged, "", "its compressed data is truncated or damaged",
       "its compressed data is damaged at byte 8 (zlib: incorrect header check)"},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 4), "",
       "the file is truncated (4 bytes, shorter than its header)"},
      {"oversized", {}, huge, "the file is too large (68157440 bytes;"},
      {"fifo", {}, fifo, "it is a FIFO"},
      {"directory", {}, home + "/folder.bird", "it is a directory"},
      {"device node", {}, "/dev/null", "it is a device node"},
      {"missing", {}, home + "/missing.bird", "No such file or directory"},
  };
  updater_.SetTimeoutSeconds(30);  // a FIFO that is opened blocks until then
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    if (path.empty()) {
      path = home + "/" + c.name + ".bird";
      ASSERT_TRUE(bw::WriteBytes(path, c.bytes));
    }
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "Refusing bird file " + path + ": " + c.reason)) << r.err;
    const std::string cause = c.cause.empty() ? c.reason : c.cause;
    EXPECT_TRUE(Contains(r.err, "Failed to load bird file\n  cause: " + path + ": " + cause))
        << r.err;
    EXPECT_TRUE(ModuleUntouched());
  }
  EXPECT_FALSE(Exists(SettingsPath()));
}

// A file named relative to the working directory is recorded by its absolute path, so that
// the record still names it when read from anywhere else.
TEST_F(FailClosed, RecordsARelativeFileByItsAbsolutePath) {
  WriteImage(NewFirmware(), "new.bird");
  updater_.SetWorkingDirectory(updater_.Home());
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", "./new.bird", "-u", kNoServer});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(Settings(), "LATEST_TRANSFER=" + updater_.Home() + "/new.bird\n"))
      << Settings();
}

// The module runs the new build whether or not the store could note it, so the status stays
// 0; but a later run choosing by the record would be misled, so the operator is told why.
TEST_F(FailClosed, SaysSoWhenTheTransferCannotBeRecorded) {
  const std::string path = WriteImage(NewFirmware(), "new.bird");
  const std::string store = updater_.UpdaterDirectory();
  struct Case {
    const char* name;
    bool deviceKnown;                // the store has the device's directory, with a settings file
    std::string readOnly;            // made read-only for the run
    std::vector<std::string> lines;  // on standard error, in this order
  };
  const Case cases[] = {
      {"device directory read-only",
       true,
       DeviceDirectory(),
       {"Could not record the transfer in the store: " + SettingsPath() + ": Permission denied\n"}},
      {"store read-only, device new to it",
       false,
       store,
       {"Could not record the transfer in the store: UpdaterStore: Could not create directory " +
            DeviceDirectory() + " error ",
        "\n  cause: " + DeviceDirectory() + ": Permission denied\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system(("rm -rf '" + store + "' && mkdir -p '" + store + "'").c_str()), 0);
    if (c.deviceKnown) {
      ASSERT_EQ(system(("mkdir -p '" + DeviceDirectory() + "'").c_str()), 0);
      std::ofstream(SettingsPath()) << "LATEST_DOWNLOAD=1234.bird\n";
    }
    // The program runs as an ordinary user, for whom a read-only directory stays read-only.
    ASSERT_EQ(chmod(c.readOnly.c_str(), 0555), 0);
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    chmod(c.readOnly.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in " << r.err;
    }
    EXPECT_EQ(Settings(), c.deviceKnown ? "LATEST_DOWNLOAD=1234.bird\n" : "");
  }
}

}  // namespace
