#pragma once

#include <cstdint>
#include <string>

// Keeps other runs of the updater away from one device while this run may download for it or
// update it, so that two runs neither write the device's store entry at once nor talk to the
// module at once. An advisory lock (flock) on the file ".locks/SERIAL" below the store root
// (outside the device's own directory, which must show nothing but its settings and images);
// the system releases it when the process ends, however it ends.
class UpdaterStoreLock {
 public:
  // Tries once, without waiting: a run that finds the device busy refuses at once rather
  // than leave the operator waiting on a run they may not see.
  UpdaterStoreLock(const std::string& storePath, uint32_t serialNumber);
  ~UpdaterStoreLock();
  UpdaterStoreLock(const UpdaterStoreLock&) = delete;
  UpdaterStoreLock& operator=(const UpdaterStoreLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // Another process holds the lock (as opposed to a store where no lock can be made).
  bool Busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};
