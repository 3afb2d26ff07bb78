#include "LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Log.h"
#include "path.h"

namespace {

constexpr uint32_t kDirectoryMode = 0755;

// What the thread blocked in flock shares with the run waiting for it, which may stop waiting
// first.
struct Waiter {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int error = 0;
};

}  // namespace

namespace lock_file {

int Open(const std::string& storePath, const std::string& name) {
  const std::string directory = BuildPath(storePath, ".locks");
  // Only inside a store that is there: a run that made none (one that only looks) must not make
  // one for its locks, nor anything at a path it was merely given.
  struct stat store;
  if (stat(storePath.c_str(), &store) != 0 || !S_ISDIR(store.st_mode) ||
      (mkdir(directory.c_str(), kDirectoryMode) != 0 && errno != EEXIST)) {
    Log::log(DEBUG_Updater, "No lock directory at %s\n", directory.c_str());
    return -1;
  }
  const std::string path = BuildPath(directory, name);
  // A link planted in the store, as the lock file or as its directory, must not make this run
  // create or lock a file elsewhere.
  const int parent = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int fd =
      parent < 0 ? -1
                 : openat(parent, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  const int error = errno;
  if (parent >= 0) close(parent);
  if (fd < 0) {
    Log::log(DEBUG_Updater, "Could not open lock %s%s\n", path.c_str(),
             error == ELOOP || error == ENOTDIR ? " (a symbolic link, not followed)" : "");
  }
  return fd;
}

Outcome Try(int fd) {
  int result;
  while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (result == 0) return Outcome::kTaken;
  return errno == EWOULDBLOCK ? Outcome::kBusy : Outcome::kFailed;
}

Outcome Await(int fd, std::chrono::milliseconds longest) {
  // flock has no time limit, so a thread of its own blocks in it, on a second descriptor of the
  // same open file: a lock taken through it belongs to fd as well. Once the run has given up
  // and closed fd, the thread's descriptor is the file's last, and closing it lets a lock that
  // came too late go.
  const int blocking = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (blocking < 0) return Outcome::kFailed;
  auto waiter = std::make_shared<Waiter>();
  std::thread([waiter, blocking] {
    int result;
    while ((result = flock(blocking, LOCK_EX)) != 0 && errno == EINTR) {}
    const int error = result == 0 ? 0 : errno;
    close(blocking);
    std::lock_guard<std::mutex> hold(waiter->mutex);
    waiter->done = true;
    waiter->error = error;
    waiter->finished.notify_one();
  }).detach();
  std::unique_lock<std::mutex> hold(waiter->mutex);
  if (!waiter->finished.wait_for(hold, longest, [&] { return waiter->done; }))
    return Outcome::kBusy;
  return waiter->error == 0 ? Outcome::kTaken : Outcome::kFailed;
}

}  // namespace lock_file
