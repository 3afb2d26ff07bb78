// The document --json promises, whatever the run came to: exactly one JSON object on stdout,
// the exit status and the first error in it, and every line a person reads on stderr.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Eventually.h"
#include "FakeUpdateServer.h"
#include "JsonDocument.h"
#include "UpdaterProcess.h"

namespace {

using Json = nlohmann::json;

const std::string kVersion = "Updater (Version: 1.1 Jan 21 2023)\n";
const char kDeadServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once

std::set<std::string> Keys(const Json& document) {
  std::set<std::string> keys;
  for (const auto& item : document.items()) keys.insert(item.key());
  return keys;
}

// Runs that end before any command, or in a command's own refusal: the words may put --json
// anywhere, and a word the parse refuses still leaves a document when --json was among them.
TEST(JsonOutput, EveryRunEndsInOneDocumentWithItsStatusAndFirstError) {
  const struct {
    std::vector<std::string> words;
    int status;
    const char* message;  // null: no error
    const char* cause;    // null: none
    std::set<std::string> keys;
  } cases[] = {
      {{"--json"}, 0, nullptr, nullptr, {"status", "error"}},
      {{"-I", "--js"}, 0, nullptr, nullptr, {"status", "error"}},
      {{"-D", "-d", "zz", "--json", "-Y"},
       1,
       "Invalid serial number obtained from argument [zz]",
       nullptr,
       {"status", "error"}},
      {{"-G", "--json"},
       1,
       "-G must specify a specific device via -d",
       nullptr,
       {"status", "error"}},
      {{"--json", "-N", "-s", "/nonexistent/tty"},
       1,
       "Got no response from chip",
       "/nonexistent/tty: No such file or directory",
       {"status", "error", "fingerprint"}},
      {{"--json", "-B", "-d", "40F5849A", "-u", kDeadServer},
       1,
       "Server request failed for http://127.0.0.1:1/cgi/u",
       nullptr,
       {"status", "error", "device", "builds"}},
  };
  UpdaterProcess updater;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    const ProcessResult r = updater.Run(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    const Json document = OneJsonDocument(r.out);
    EXPECT_EQ(Keys(document), c.keys) << r.out;
    EXPECT_EQ(document["status"], c.status);
    EXPECT_NE(r.err.find(kVersion), std::string::npos) << r.err;
    if (c.message == nullptr) {
      EXPECT_TRUE(document["error"].is_null()) << r.out;
      continue;
    }
    // A command that failed keeps its key, null, apart from one that never ran.
    for (const char* key : {"fingerprint", "builds"}) {
      if (c.keys.count(key) != 0) { EXPECT_TRUE(document[key].is_null()) << key; }
    }
    EXPECT_EQ(document["error"]["message"], c.message);
    EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << r.err;
    if (c.cause == nullptr) {
      EXPECT_TRUE(document["error"]["cause"].is_null()) << r.out;
    } else {
      EXPECT_EQ(document["error"]["cause"], c.cause);
      EXPECT_NE(r.err.find(std::string("  cause: ") + c.cause + "\n"), std::string::npos);
    }
  }
}

// A run ended by a signal writes no document, and nothing else on stdout either, even on a
// terminal, where the line a drawing was on would otherwise be ended.
TEST(JsonOutput, AnInterruptedRunLeavesStdoutEmpty) {
  FakeUpdateServer server;
  FakeUpdateServer::Answer held;
  held.delay_ms = FakeUpdateServer::kHang;
  server.set_answer("hi", held);
  UpdaterProcess updater;
  updater.SetTerminal(true);
  bool reached = false;
  updater.SetWhileRunning([&](pid_t child) {
    reached = eventually([&] { return !server.requests_for("hi").empty(); });
    kill(child, SIGINT);
  });
  const ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", server.url(), "--json"});
  EXPECT_TRUE(reached);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Interrupted (SIGINT)\n"), std::string::npos) << r.err;
}

// Without --json nothing changes: the lines stay on stdout and no document follows them.
TEST(JsonOutput, WithoutTheOptionNoDocument) {
  UpdaterProcess updater;
  const ProcessResult r = updater.Run({"-I"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersion);
}

}  // namespace
