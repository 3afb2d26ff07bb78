#include <gtest/gtest.h>

#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BirdWriter.h"
#include "ScratchDir.h"
#include "UpdaterProcess.h"

namespace {

const char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once

// A pseudo-terminal, standing for a serial port.
struct Terminal {
  Terminal() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Terminal() {
    if (master >= 0) close(slave), close(master);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

std::string GroupName(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "?";
  const struct group* owner = getgrgid(info.st_gid);
  return owner ? owner->gr_name : std::to_string(info.st_gid);
}

// A serial port the updater can't open: missing, another user's, or held by another program.
// The run ends with its own message, and one line before it says why; the port is tried by
// the LPC boot ROM's client and then by the i.MX boot ROM's, which gives no second hint.
TEST(SerialPortHints, TheProgramSaysWhyItCannotOpenThePort) {
  ScratchDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  // A port only its owner may open (root's, when the test runs as root).
  Terminal locked;
  ASSERT_EQ(fchmod(locked.slave, geteuid() == 0 ? 0600 : 0000), 0);
  // A port another program holds exclusively.
  Terminal held;
  ASSERT_EQ(fchmod(held.slave, 0666), 0);
  ASSERT_EQ(ioctl(held.slave, TIOCEXCL), 0);

  UpdaterProcess updater;
  const std::string birdFile = updater.Home() + "/recovery.bird";
  birdwriter::FirmwareOptions image;
  image.serial = 0x40F5849A;
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(birdFile, image));

  const std::string group = GroupName(locked.path);
  const struct {
    std::string port;
    std::string hint;
  } ports[] = {
      {scratch / "ttyGONE", "Hint: serial port " + scratch / "ttyGONE" + " does not exist\n"},
      {locked.path, "Hint: no permission to open " + locked.path +
                        ": be a member of the group that owns it (" + group +
                        "): sudo usermod -aG " + group + " $USER, then log in again\n"},
      {held.path, "Hint: serial port " + held.path + " is busy: another program holds it\n"},
  };
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // before -s PORT
    const char* error;
  } commands[] = {
      {"fingerprint", {"-N"}, "Got no response from chip\n"},
      {"recovery",
       {"-U", "-t", "RECOVER", "-d", "40F5849A", "-f", birdFile},
       "Could not get Device Identifier\n"},
  };
  for (const auto& port : ports) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command.name + (": " + port.port));
      std::vector<std::string> arguments = command.arguments;
      arguments.insert(arguments.end(), {"-s", port.port, "-u", kNoServer});
      ProcessResult r = updater.Run(arguments);
      EXPECT_EQ(r.status, 1);
      // The lines after the run's own say what was found at the port.
      EXPECT_EQ(r.err.rfind(port.hint + command.error, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("Hint:", port.hint.size()), std::string::npos) << r.err;
    }
  }
}

}  // namespace
