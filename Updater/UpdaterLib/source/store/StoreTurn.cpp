/*
 * Holds a run's turn from construction to destruction. The constructor opens the lock file, tries
 * it at once, and waits only when busy. The destructor closes the descriptor, which lets the flock
 * go.
 */
#include "StoreTurn.h"

#include <unistd.h>

#include <string>

#include "LockFile.h"
#include "Log.h"

StoreTurn::StoreTurn(const std::string& storePath, const std::string& name,
                     const std::function<void()>& waiting, std::chrono::milliseconds longest)
    : fd_(lock_file::Open(storePath, name)) {
  if (fd_ < 0) return;
  lock_file::Outcome outcome = lock_file::Try(fd_);
  if (outcome == lock_file::Outcome::kBusy) {
    waiting();
    outcome = lock_file::Await(fd_, longest);
  }
  if (outcome == lock_file::Outcome::kTaken) return;
  // A lock that fails outright is not a wait that ran out: it is only traced, and the caller goes
  // on holding nothing.
  gaveUp_ = outcome == lock_file::Outcome::kBusy;
  if (!gaveUp_) Log::log(DEBUG_Updater, "Lock %s can't be taken\n", name.c_str());
  close(fd_);
  fd_ = -1;
}

StoreTurn::~StoreTurn() {
  if (fd_ >= 0) close(fd_);
}
