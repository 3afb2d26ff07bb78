#include "UpdaterStoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Log.h"
#include "aDirectory.h"
#include "aSerialNumber.h"
#include "path.h"

namespace {

constexpr uint32_t kDirectoryMode = 0755;

}  // namespace

UpdaterStoreLock::UpdaterStoreLock(const std::string& storePath, uint32_t serialNumber)
    : UpdaterStoreLock(storePath, aSerialNumber_Text(serialNumber).text) {}

std::unique_ptr<UpdaterStoreLock> UpdaterStoreLock::ForSerialPort(const std::string& storePath,
                                                                  const std::string& portPath) {
  struct stat port;
  if (stat(portPath.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return nullptr;
  char name[32];
  snprintf(name, sizeof name, "port-%u-%u", major(port.st_rdev), minor(port.st_rdev));
  return std::unique_ptr<UpdaterStoreLock>(new UpdaterStoreLock(storePath, name));
}

UpdaterStoreLock::UpdaterStoreLock(const std::string& storePath, const std::string& name) {
  const std::string directory = BuildPath(storePath, ".locks");
  if (aDirectory_Ensure(directory.c_str(), kDirectoryMode) != aErrNone) {
    Log::log(DEBUG_Updater, "No lock directory at %s\n", directory.c_str());
    return;
  }
  const std::string path = BuildPath(directory, name);
  // A link planted in the store must not make this run create or lock a file elsewhere.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    Log::log(DEBUG_Updater, "Could not open lock %s%s\n", path.c_str(),
             errno == ELOOP ? " (a symbolic link, not followed)" : "");
    return;
  }
  int result;
  while ((result = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (result != 0) {
    busy_ = errno == EWOULDBLOCK;
    close(fd_);
    fd_ = -1;
  }
}

UpdaterStoreLock::~UpdaterStoreLock() {
  if (fd_ >= 0) close(fd_);
}
