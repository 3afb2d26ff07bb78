#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Keeps other runs of the updater away from one device while this run may download for it or
// update it, so that two runs neither write the device's store entry at once nor talk to the
// module at once. An advisory lock (flock) on a file ".locks/SERIAL" below the store root
// (outside the device's own directory, which must show nothing but its settings and images);
// the system releases it when the process ends, however it ends.
class UpdaterStoreLock {
 public:
  // Tries once, without waiting: a run that finds the device busy refuses at once rather
  // than leave the operator waiting on a run they may not see.
  UpdaterStoreLock(const std::string& storePath, uint32_t serialNumber);
  // The serial port a boot ROM is reached through, whose chip has no serial number yet. The
  // lock is named by the port's device number, so that every path to one port (a by-id link,
  // say) meets the same lock, and the port itself is not opened: on many adapters opening it
  // moves the lines that reset the chip. Null when the path is not a character device.
  static std::unique_ptr<UpdaterStoreLock> ForSerialPort(const std::string& storePath,
                                                         const std::string& portPath);
  ~UpdaterStoreLock();
  UpdaterStoreLock(const UpdaterStoreLock&) = delete;
  UpdaterStoreLock& operator=(const UpdaterStoreLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // Another process holds the lock (as opposed to a store where no lock can be made).
  bool Busy() const { return busy_; }

 private:
  // The lock file ".locks/NAME".
  UpdaterStoreLock(const std::string& storePath, const std::string& name);

  int fd_ = -1;
  bool busy_ = false;
};
