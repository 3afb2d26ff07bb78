#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A file system of a few kilobytes (a tmpfs) mounted over a directory, so that a program
// writing there runs out of space. The mount lives in a mount namespace of this process's own,
// which only root may make and only a process with a single thread may enter: make it before
// anything starts a thread (a fake server, say).
//
//   SmallDisk disk(device, "16k", UpdaterProcess::kChildId);
//   if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
//   ASSERT_TRUE(disk.mounted()) << disk.error();
class SmallDisk {
 public:
  SmallDisk(const std::string& directory, const std::string& size, unsigned owner)
      : directory_(directory) {
    if (geteuid() != 0) {
      skipReason_ = "needs root to mount a small tmpfs";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skipReason_ = std::string("no mount namespace: ") + strerror(errno);
      return;
    }
    const std::string options = "size=" + size + ",mode=0755,uid=" + std::to_string(owner) +
                                ",gid=" + std::to_string(owner);
    mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why this machine can't have one; empty where it can.
  const std::string& skipReason() const { return skipReason_; }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string directory_;
  std::string skipReason_;
  std::string error_;
  bool mounted_ = false;
};
