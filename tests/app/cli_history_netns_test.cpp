// The device history an update leaves: one line per update, whatever became of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "DeviceHistoryFile.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"

namespace {

using History = std::vector<HistoryRecord>;

class UpdateHistory : public NetworkUpdateTest {
 protected:
  std::string image_ = WriteImage(NewFirmware());

  ProcessResult Update(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"-U", "-d", "40F5849A", "-f", file, "-u", kNoServer};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return updater_.Run(arguments);
  }
  History Lines() const {
    History lines;
    for (const HistoryRecord& record : ReadDeviceHistory(DeviceDirectory()))
      lines.push_back(WithoutTime(record));
    return lines;
  }
};

// The builds come from the module itself, before and after; the message keeps one line.
TEST_F(UpdateHistory, EachUpdateAddsItsLine) {
  ProcessResult first = Update(image_, {"-l", "bench 3\tafter\nrepair"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ProcessResult again = Update(image_);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(
      Lines(),
      (History{
          {"update", "before=99528558", "after=4321", "success", "message=bench 3 after repair"},
          {"update", "before=4321", "after=4321", "success", "message="},
      }));
}

// A failure is recorded with what the operator was told, and the run still fails.
TEST_F(UpdateHistory, FailedUpdatesAddWhyTheyFailed) {
  ASSERT_EQ(Update(image_).status, 0);  // the store knows the device from here on
  const std::string missing = updater_.Home() + "/missing.bird";
  ProcessResult unloadable = Update(missing, {"-l", "no file"});
  EXPECT_EQ(unloadable.status, 1);

  virtualmodule::LoaderFaults refusing = TypicalLoader();
  refusing.prepareStatus = 1;
  StartModule(refusing);
  ProcessResult refused = Update(image_);
  EXPECT_EQ(refused.status, 1);

  const History lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], (HistoryRecord{"update", "before=-", "after=-",
                                     "failed: Failed to load bird file; cause: " + missing +
                                         ": No such file or directory",
                                     "message=no file"}));
  // The module was reached, so its build is known; what it runs after a cut transfer is not.
  ASSERT_EQ(lines[2].size(), 5u);
  EXPECT_EQ(lines[2][1], "before=99528558");
  EXPECT_EQ(lines[2][2], "after=-");
  EXPECT_EQ(lines[2][3].rfind("failed: Update failed [", 0), 0u) << lines[2][3];
}

// The history is a record of the update, not part of it: a success stays a success.
TEST_F(UpdateHistory, AHistoryThatCannotBeWrittenIsOnlyReported) {
  ASSERT_TRUE(std::filesystem::create_directories(DeviceDirectory() + "/.history"));
  ProcessResult r = Update(image_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "Could not write the device history: " + DeviceDirectory() +
                       "/.history: Is a directory\n");
  EXPECT_EQ(Loader().flash(0, NewFirmware().imageSize), birdwriter::FirmwareImage(NewFirmware()));
}

}  // namespace
