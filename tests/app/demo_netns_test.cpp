#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "WholeFile.h"

namespace {

struct DemoResult {
  int status = -1;
  std::string output;  // standard output and standard error, as a person running it sees them
};

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The README's demo (scripts/demo-network.sh) run as it is, as the caller (root, like the
// README says), against this build's programs: it must take the module through the whole
// firmware cycle, must notice when the module ends up without the new build, and must keep
// its store away from both the caller's HOME and the caller's home in the user database.
class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    // The demo runs the updater in a user namespace of its own, so that it keeps its store in
    // a scratch home: where none can be made, the demo refuses to run at all.
    if (system("unshare --map-user=54321 --map-group=54321 true 2>/dev/null") != 0)
      GTEST_SKIP() << "needs user namespaces";
    callerHome_.emplace("demo-caller-home");
    const passwd* user = getpwuid(getuid());
    if (user != nullptr) userStore_ = std::string(user->pw_dir) + "/.halvik";
    userStoreExisted_ = !userStore_.empty() && Exists(userStore_);
  }

  void TearDown() override {
    if (!callerHome_) return;
    // Still empty, so the demo wrote nothing into the home it was started with.
    EXPECT_EQ(EntryNames(callerHome_->path()), std::vector<std::string>{});
    if (!userStore_.empty() && !userStoreExisted_) {
      EXPECT_FALSE(Exists(userStore_)) << userStore_;
    }
  }

  DemoResult Run(const std::string& moduleOptions = "") {
    const std::string command =
        "HOME=" + ShellQuoted(callerHome_->path()) +
        " UPDATER_BIN=" + ShellQuoted(UPDATER_BINARY_DIR) +
        " UPDATER_DEMO_MODULE_OPTIONS=" + ShellQuoted(moduleOptions) + " sh " +
        ShellQuoted(UPDATER_SOURCE_DIR "/scripts/demo-network.sh") + " </dev/null 2>&1";
    DemoResult result;
    FILE* demo = popen(command.c_str(), "r");
    if (demo == nullptr) {
      ADD_FAILURE() << "cannot start the demo";
      return result;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, demo)) > 0) result.output.append(buffer, got);
    const int status = pclose(demo);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
  }

  std::optional<ScratchDir> callerHome_;
  std::string userStore_;
  bool userStoreExisted_ = false;
};

// Each text must follow the one before it in the output.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = out.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << out;
    at = found + text.size();
  }
}

TEST_F(Demo, UpdatesTheModuleToTheBuildItDownloaded) {
  const DemoResult r = Run();
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectInOrder(
      r.output,
      {
          "$ updater -D -t TCP\n",
          "    40F5849A  02       02      Tamsel         2.1.7 (99528558) [10.77.0.1]\n",
          "$ updater -D -r 40F5849A -t TCP\n",
          "    11112222  04       02      Rushel         1.4.2 (41) [10.77.0.1]\n",
          "    33334444  0A       02      Marrin         1.2.3 (77) [10.77.0.1]\n",
          "$ updater -B -d 40F5849A -u http://127.0.0.1:",
          "99528601       \t2.2.0",
          "$ updater -G -d 40F5849A -u http://127.0.0.1:",
          "Build 99528601 is valid\n",
          "LATEST_DOWNLOAD=99528601.bird\n",
          "$ updater -U -d 40F5849A -u http://127.0.0.1:",
          "Updating firmware with build: 99528601\n",
          "Transferred 1 blocks, 6004 total bytes\n",
          "$ updater -D -t TCP\n",
          "    40F5849A  02       02      Tamsel         2.2.0 (99528601) [10.77.0.1]\n",
          "The module runs build 99528601 (2.2.0); its flash holds the image that was sent.\n",
      });
}

TEST_F(Demo, FailsWhenTheModuleDoesNotEndUpOnTheNewBuild) {
  struct Case {
    const char* moduleOptions;
    const char* error;
  } cases[] = {
      // The update itself sees the module come back on its old build.
      {"--old-firmware-after-reboot",
       "Update not verified: module [40F5849A] came back running build 99528558"},
      {"--wrong-data-count always", "FAILED: updater -U -d 40F5849A -u http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleOptions);
    const DemoResult r = Run(c.moduleOptions);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("The module runs build"), std::string::npos) << r.output;
  }
}

}  // namespace
