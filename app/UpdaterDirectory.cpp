/*
 * Works out the per-user store root from the home directory and makes sure it exists, turning each
 * way this can fail into a Failure that explains it. An empty path stands for a home directory
 * that couldn't be read.
 */
#include "UpdaterDirectory.h"

#include <cerrno>

#include "Log.h"
#include "StoreDirectory.h"
#include "aDirectory.h"
#include "path.h"

namespace {
constexpr size_t kHomeBuffer = 2048;
constexpr uint32_t kDirectoryMode = 0755;
}  // namespace

std::string _build_updater_directory() {
  char home[kHomeBuffer] = "";
  const aErr error = aDirectory_GetHomeDirectory(home, sizeof home);
  if (error != aErrNone || home[0] == '\0') {
    Log::log(DEBUG_APP, "Updater: FailedaDirectory_GetHomeDirectory()==> %d\n",
             static_cast<int>(error));
    return std::string();
  }
  return BuildPath(home, ".halvik", "updater");
}

Failure _ensure_updater_directory(const std::string& path) {
  if (path.empty()) {
    return Failure(aErrNotFound,
                   "no home directory: the user database has no entry for this user and HOME "
                   "is empty or not set");
  }
  if (aDirectory_Ensure(path.c_str(), kDirectoryMode) != aErrNone) {
    // The errno left by the failed call lets WhyNotMade tell the cause.
    return store_directory::WhyNotMade(path, errno);
  }
  return Failure();
}
