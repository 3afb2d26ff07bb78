#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A lock file of the updater's store, held by the test the way a run of the updater holds it
// (flock, which also keeps out other descriptors of this process), until Release() or the end
// of its scope. The file and its directories are made when missing: make it before the run it
// is meant for, so that UpdaterProcess hands them to the child's uid.
//
//   HeldLockFile router(updater.UpdaterDirectory() + "/.locks/router-40F5849A");
//   ... start a run, see it wait ...
//   router.Release();
class HeldLockFile {
 public:
  explicit HeldLockFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) Release();
  }
  ~HeldLockFile() { Release(); }
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;

  // False when someone else held the lock already (or the file could not be made).
  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};
