/*
 * Takes a non-blocking lock file below the store root, named by a device's serial text or by a
 * serial port's major and minor device numbers, and keeps its descriptor until destruction. The
 * private constructor opens the file and tries the lock once. On any outcome other than taken, it
 * closes the descriptor and records only whether another process was the reason.
 */
#include "UpdaterStoreLock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "LockFile.h"
#include "aSerialNumber.h"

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

UpdaterStoreLock::UpdaterStoreLock(const std::string& storePath, const std::string& name)
    : fd_(lock_file::Open(storePath, name)) {
  if (fd_ < 0) return;
  const lock_file::Outcome outcome = lock_file::Try(fd_);
  if (outcome == lock_file::Outcome::kTaken) return;
  busy_ = outcome == lock_file::Outcome::kBusy;
  close(fd_);
  fd_ = -1;
}

UpdaterStoreLock::~UpdaterStoreLock() {
  if (fd_ >= 0) close(fd_);
}
