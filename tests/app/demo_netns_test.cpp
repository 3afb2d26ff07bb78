#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "UpdaterProcess.h"

namespace {

// The README's demo (scripts/demo-network.sh) run as it is, against this build's programs: it
// must take the module through the whole firmware cycle, and must notice when the module ends
// up without the new build.
class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    demo_.SetProgram("/bin/sh");
    // The demo runs the updater in a user namespace of its own, so that it keeps its store in
    // the demo's scratch home: where none can be made, the demo refuses to run at all.
    if (demo_.Run({"-c", "unshare --map-user=54321 --map-group=54321 true"}).status != 0)
      GTEST_SKIP() << "needs user namespaces";
    demo_.SetEnv("UPDATER_BIN", UPDATER_BINARY_DIR);
    demo_.SetTimeoutSeconds(90);
  }

  ProcessResult Run() { return demo_.Run({UPDATER_SOURCE_DIR "/scripts/demo-network.sh"}); }

  // The demo keeps its store in a home of its own, never in the home it was started with.
  void ExpectCallersHomeUntouched() {
    struct stat info;
    EXPECT_NE(stat((demo_.Home() + "/.halvik").c_str(), &info), 0);
  }

  UpdaterProcess demo_;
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
  ProcessResult r = Run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectInOrder(r.out, {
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
  ExpectCallersHomeUntouched();
}

TEST_F(Demo, FailsWhenTheModuleDoesNotEndUpOnTheNewBuild) {
  struct Case {
    const char* moduleOptions;
    const char* error;
  } cases[] = {
      {"--old-firmware-after-reboot", "FAILED: the module does not report build 99528601\n"},
      {"--wrong-data-count always", "FAILED: updater -U -d 40F5849A -u http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleOptions);
    demo_.SetEnv("UPDATER_DEMO_MODULE_OPTIONS", c.moduleOptions);
    ProcessResult r = Run();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("The module runs build"), std::string::npos) << r.out;
  }
  ExpectCallersHomeUntouched();
}

}  // namespace
