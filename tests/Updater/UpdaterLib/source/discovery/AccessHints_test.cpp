#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "NXPSerialPort.h"
#include "OrdinaryUser.h"
#include "ScratchDir.h"
#include "Serial_SDPLoader_unix.h"

namespace {

// Both clients that open serial ports: the LPC boot ROM's and the i.MX boot ROM's. Tried one
// after the other, as a recovery does, they give one hint between them.
void OpenWithBothClients(const std::string& path) {
  std::unique_ptr<NXPSerialPort> port;
  NXPSerialPort::Open(path, 115200, port);
  Serial_SDPLoader(path).init();
}

std::string GroupName(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "?";
  const struct group* owner = getgrgid(info.st_gid);
  return owner ? owner->gr_name : std::to_string(info.st_gid);
}

TEST(SerialPortHints, SayWhyAPortCannotBeOpened) {
  ScratchDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  // A port only its owner may open (root's, when the test runs as root).
  const std::string locked = scratch / "ttyLOCKED";
  std::ofstream(locked).put('x');
  ASSERT_EQ(chmod(locked.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
  // A port another program holds exclusively.
  int master = -1, slave = -1;
  char held[128];
  ASSERT_EQ(openpty(&master, &slave, held, nullptr, nullptr), 0);
  ASSERT_EQ(fchmod(slave, 0666), 0);
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);

  const std::string group = GroupName(locked);
  const struct {
    std::string path;
    std::string hint;
  } cases[] = {
      {scratch / "ttyGONE", "Hint: serial port " + scratch / "ttyGONE" + " does not exist\n"},
      {locked, "Hint: no permission to open " + locked +
                   ": be a member of the group that owns "
                   "it (" +
                   group + "): sudo usermod -aG " + group + " $USER, then log in again\n"},
      {held, std::string("Hint: serial port ") + held + " is busy: another program holds it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorLinesAsOrdinaryUser([&] { OpenWithBothClients(c.path); }), c.hint);
  }
  close(slave);
  close(master);
}

}  // namespace
