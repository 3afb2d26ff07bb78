#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BirdWriter.h"
#include "FakeUpdateServer.h"
#include "JsonDocument.h"
#include "UpdaterProcess.h"

namespace {

const std::string kVersion = "Updater (Version: 1.1 Jan 21 2023)\n";
const std::string kClear = "\r" + std::string(88, ' ') + "\r";

std::vector<uint8_t> FirmwareFor(uint32_t serial, uint32_t build) {
  birdwriter::FirmwareOptions options;
  options.serial = serial;
  options.build = build;
  options.version = "2.1.7";
  return birdwriter::Encode(birdwriter::FirmwareBlocks(options));
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// In version order, an empty version first; listing asks the server for nothing else and
// touches no store.
TEST(BuildListCommand, PrintsTheServersBuildsInVersionOrder) {
  FakeUpdateServer server;
  server.answer_builds({{"100", "2.1.0"}, {"99", "2.0.9"}, {"1001", ""}, {"7", "10.0"}});
  UpdaterProcess updater;
  ProcessResult r = updater.Run({"-B", "-d", "40F5849A", "-u", server.url(), "-X", "0x20"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kVersion +
                       "Build List for device [40F5849A]:\n\n"
                       "Build          \tVersion        \n"
                       "1001           \t               \n"
                       "7              \t10.0           \n"
                       "99             \t2.0.9          \n"
                       "100            \t2.1.0          \n");
  EXPECT_NE(r.err.find("GET(" + server.url() + "?op=builds&sn=40F5849A&)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/cgi/u?op=hi&rv=2&", "/cgi/u?op=builds&sn=40F5849A&"}));
  EXPECT_FALSE(Exists(updater.UpdaterDirectory() + "/40F5849A")) << "listing touched the store";
}

// Build and version texts come from the server: a control byte in them could move the
// cursor, recolour or retitle the terminal, or hide a line, so each is printed as '?'; so is
// a C1 control, as a byte or as a UTF-8 character, while other UTF-8 text stays. Lines
// ended by CR LF read as if ended by LF.
TEST(BuildListCommand, PrintsServerTextsWithControlBytesReplaced) {
  FakeUpdateServer server;
  server.set_answer("builds",
                    FakeUpdateServer::WithCRLF(FakeUpdateServer::Lines(
                        {"ok", "99\x1b[5m;2.0\x1b[2J", "100;2.1\r0\x7f\x01", "101;\tv\xc3\xa9",
                         "102\xc2\x85;\xc2\x9b"
                         "5m\x9b"
                         "2J\xc2\xa0"})));
  UpdaterProcess updater;
  ProcessResult r = updater.Run({"-B", "-d", "40F5849A", "-u", server.url()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersion +
                       "Build List for device [40F5849A]:\n\n"
                       "Build          \tVersion        \n"
                       "101            \t?v\xc3\xa9           \n"
                       "99?[5m         \t2.0?[2J        \n"
                       "100            \t2.1?0??        \n"
                       "102?           \t?5m?2J\xc2\xa0       \n");
}

// The same list as a document, in the printed order: a build text that is no number and an
// empty version are null, and a version that is no UTF-8 still leaves a valid document.
TEST(BuildListCommand, JsonListsTheBuildsInThePrintedOrder) {
  FakeUpdateServer server;
  server.answer_builds(
      {{"100", "2.1.0"}, {"99", "2.0.9"}, {"1001", ""}, {"x7", "10.0"}, {"4294967296", "3\xff"}});
  UpdaterProcess updater;
  ProcessResult r = updater.Run({"-B", "-d", "40F5849A", "-u", server.url(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json document = OneJsonDocument(r.out);
  EXPECT_EQ(document["device"], "40F5849A");
  EXPECT_EQ(document["builds"], nlohmann::json::parse(R"([
      {"build": 1001, "version": null}, {"build": null, "version": "10.0"},
      {"build": 99, "version": "2.0.9"}, {"build": 100, "version": "2.1.0"},
      {"build": null, "version": "3\ufffd"}])"));
  EXPECT_NE(r.err.find("Build List for device [40F5849A]:\n"), std::string::npos) << r.err;

  server.answer_builds({});
  r = updater.Run({"-B", "-d", "40F5849A", "-u", server.url(), "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(OneJsonDocument(r.out)["builds"], nlohmann::json::array());
  EXPECT_NE(r.err.find("No builds found for device [40F5849A]\n"), std::string::npos);
}

// A list the server could not give is a failure, told apart from a good answer that lists
// nothing: a script must not take "the server was down" for "no builds exist".
TEST(BuildListCommand, FailsWhenTheServerGivesNoListButNotWhenTheListIsEmpty) {
  struct Case {
    const char* name;
    bool reachable;
    FakeUpdateServer::Answer hello;  // the server's answer to the first request
    FakeUpdateServer::Answer builds;
    int status;
    const char* error;  // null: the server request failed
  };
  auto answer = [](int status, const std::string& body) {
    FakeUpdateServer::Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
  };
  const FakeUpdateServer::Answer hello = FakeUpdateServer::Lines({"ok"});
  const Case cases[] = {
      {"unreachable", false, hello, {}, 1, nullptr},
      {"server down", true, FakeUpdateServer::Lines({"down"}), {}, 1, nullptr},
      {"HTTP error", true, hello, answer(500, "ok\n100;2.1.0\n"), 1,
       "Failed to retrieve builds for 40F5849A\n"},
      {"no build list", true, hello, answer(200, "<html>maintenance</html>\n"), 1,
       "Failed to retrieve builds for 40F5849A\n"},
      {"refused", true, hello, FakeUpdateServer::Lines({"denied"}), 1,
       "Failed to retrieve builds for 40F5849A\n"},
      {"empty list", true, hello, FakeUpdateServer::Lines({"ok"}), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpdateServer server;
    server.set_answer("hi", c.hello);
    server.set_answer("builds", c.builds);
    UpdaterProcess updater;
    const std::string url = c.reachable ? server.url() : "http://127.0.0.1:1/cgi/u";
    ProcessResult r = updater.Run({"-B", "-d", "40F5849A", "-u", url});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kVersion + "No builds found for device [40F5849A]\n");
    EXPECT_EQ(r.err, c.error ? std::string(c.error) : "Server request failed for " + url + "\n");
  }
}

// The spinner turns only while the file arrives, after the build was found valid, and is
// cleared before the end.
TEST(DownloadCommand, SpinsOnATerminalWhileTheFileArrives) {
  FakeUpdateServer server;
  server.answer_current_build(99528558, "FW1");
  server.answer_builds({{"99528558", "2.1.7"}});
  FakeUpdateServer::Answer bird = FakeUpdateServer::BirdAnswer(FirmwareFor(0x40F5849A, 99528558));
  bird.delay_ms = 450;  // long enough for several spinner turns
  server.set_answer("bird", bird);

  UpdaterProcess updater;
  updater.SetTerminal(true);
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", server.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kVersion + "Retrieving firmware for device with serial number 40F5849A\n"
                                   "No build specified\nUsing Latest build\n",
                        0),
            0u);
  const size_t valid = r.out.find("Build 99528558 is valid\n");
  const size_t first = r.out.find("\r (Downloading) .      \r");
  const size_t second = r.out.find("\r (Downloading) ..      \r");
  const size_t cleared = r.out.rfind(kClear);
  ASSERT_NE(valid, std::string::npos) << r.out;
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << "the spinner turned only once:\n" << r.out;
  ASSERT_NE(cleared, std::string::npos) << r.out;
  EXPECT_LT(valid, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, cleared);
  EXPECT_EQ(r.out.find("(Downloading)", cleared), std::string::npos) << "turned after clearing";
  EXPECT_TRUE(Exists(updater.UpdaterDirectory() + "/40F5849A/99528558.bird"));

  // The same download into a pipe carries no animation at all.
  updater.SetTerminal(false);
  ProcessResult piped = updater.Run({"-G", "-d", "40F5849A", "-u", server.url()});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

// A download as a JSON document: the build it brought, and whether the store gained it; a
// terminal on stdout gets the JSON alone, with no spinner.
TEST(DownloadCommand, JsonTellsTheBuildAndWhetherTheStoreGainedIt) {
  FakeUpdateServer server;
  server.answer_current_build(99528558, "FW1");
  server.answer_builds({{"99528558", "2.1.7"}});
  FakeUpdateServer::Answer bird = FakeUpdateServer::BirdAnswer(FirmwareFor(0x40F5849A, 99528558));
  bird.delay_ms = 250;  // long enough for the spinner to turn, were it drawn
  server.set_answer("bird", bird);
  UpdaterProcess updater;
  updater.SetTerminal(true);
  const std::vector<std::string> words = {"-G", "-d", "40F5849A", "-u", server.url(), "--json"};

  const struct {
    const char* name;
    bool changed;
  } runs[] = {{"new to the store", true}, {"held already", false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    ProcessResult r = updater.Run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json download = OneJsonDocument(r.out)["download"];
    EXPECT_EQ(download["device"], "40F5849A");
    EXPECT_TRUE(download["build_before"].is_null());
    EXPECT_EQ(download["build_after"], 99528558);
    EXPECT_EQ(download["changed"], run.changed);
    EXPECT_EQ(download["verified"], false);
    EXPECT_GT(download["duration"].get<double>(), 0.2);
    EXPECT_EQ(download["result"], "success");
    EXPECT_TRUE(download["error"].is_null());
    EXPECT_NE(r.err.find("Build 99528558 is valid\n"), std::string::npos) << r.err;
  }

  server.set_answer("bird", FakeUpdateServer::Lines({"ok", "not base64 at all!"}));
  ProcessResult r =
      updater.Run({"-G", "-d", "40F5849A", "-b", "99528558", "-u", server.url(), "--json"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json document = OneJsonDocument(r.out);
  const nlohmann::json failure = {{"message", "Failed to retreive a valid BIRD file"},
                                  {"cause", nullptr}};
  EXPECT_EQ(document["error"], failure) << r.out;
  EXPECT_EQ(document["download"]["result"], "failed");
  EXPECT_EQ(document["download"]["changed"], false);
  EXPECT_TRUE(document["download"]["build_after"].is_null());
  EXPECT_EQ(document["download"]["error"], failure);
}

TEST(DownloadCommand, NamedBuildIsTheOneFetched) {
  FakeUpdateServer server;
  server.answer_current_build(99528558, "FW1");
  server.answer_builds({{"99528558", "2.1.7"}, {"99528500", "2.1.6"}});
  server.answer_bird(FirmwareFor(0x40F5849A, 99528500));
  UpdaterProcess updater;
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-b", "99528500", "-u", server.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Retrieving firmware build 99528500\n"), std::string::npos);
  EXPECT_TRUE(Exists(updater.UpdaterDirectory() + "/40F5849A/99528500.bird"));
  EXPECT_FALSE(Exists(updater.UpdaterDirectory() + "/40F5849A/99528558.bird"));
}

}  // namespace
