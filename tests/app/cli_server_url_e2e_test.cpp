#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeUpdateServer.h"
#include "UpdaterProcess.h"

// The update server's URL as the operator gives it with -u: only http and https are spoken,
// anything else stops the run before a byte is sent, and a user name and password in the URL
// are never shown, not even in the full trace.
namespace {

const std::string kMessage = "Invalid server URL obtained from argument [";
const std::string kRule = "]\nMust begin with http:// or https://\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ServerURL, AnythingButHttpIsRefusedBeforeAnythingIsContacted) {
  FakeUpdateServer server;
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> refused = {
      "ftp://127.0.0.1:" + port + "/cgi/u",
      "file:///etc/passwd",
      "127.0.0.1:" + port + "/cgi/u",
      "gopher://127.0.0.1:" + port + "/cgi/u",
  };
  UpdaterProcess updater;
  updater.SetTimeoutSeconds(30);
  for (const std::string& url : refused) {
    for (const char* command : {"-G", "-B"}) {
      SCOPED_TRACE(std::string(command) + " " + url);
      ProcessResult r = updater.Run({command, "-d", "40F5849A", "-u", url});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind(kMessage + url + kRule, 0), 0u) << r.err;  // then the usage
      EXPECT_FALSE(Contains(r.out, "root:")) << r.out;
    }
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ServerURL, CredentialsNeverAppearInAnyOutput) {
  FakeUpdateServer server;  // answers the ping, and 404 to everything else
  const std::string at = "127.0.0.1:" + std::to_string(server.port()) + "/cgi/u";
  const struct {
    std::vector<std::string> arguments;
    std::string error;
    std::string traced;  // the URL still shows in the trace, without the credentials
  } cases[] = {
      {{"-G", "-u", "http://user:secret@127.0.0.1:1/cgi/u"},
       "Server request failed for http://127.0.0.1:1/cgi/u\n",
       "\t[http://127.0.0.1:1/cgi/u]\n"},
      {{"-B", "-u", "https://user:secret@127.0.0.1:1/cgi/u"},
       "Server request failed for https://127.0.0.1:1/cgi/u\n",
       "GET(https://127.0.0.1:1/cgi/u?op=hi&rv=2&)\n"},
      {{"-G", "-u=http://user:secret@" + at},
       "No build information for device\n",
       "GET(http://" + at + "?op=qu&sn=40F5849A&)\n"},
      {{"-G", "-u", "ftp://user:secret@" + at},
       kMessage + "ftp://" + at + kRule,
       "\t[ftp://" + at + "]\n"},
  };
  UpdaterProcess updater;
  updater.SetTimeoutSeconds(30);
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"-d", "40F5849A", "-X", "0xFFFFFFFF"});
    SCOPED_TRACE(c.error);
    ProcessResult r = updater.Run(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(Contains(r.err, c.traced)) << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, "secret")) << r.out << r.err;
  }
}

}  // namespace
