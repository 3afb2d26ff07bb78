// Takes arbitrary bytes as the names found in the updater store: the input is split at line
// feeds into paths below the store, each made a directory when it ends in "/" and a file
// otherwise (paths with a zero byte or a ".." are left out). The first line is also the
// serial number searched for: the store is searched for that device and its builds listed,
// as the updater does on every run. Whatever other
// programs or users leave there must be read without harm. The scratch store lives in
// /dev/shm: this runs the file system many thousand times a second.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "StoreDirectory.h"
#include "UpdaterStore.h"

namespace fs = std::filesystem;

namespace {

void _remove_scratch();

// Removed when the fuzzer exits: /dev/shm outlives the process.
const std::string& _scratch() {
  static const std::string path = "/dev/shm/store-fuzz-" + std::to_string(getpid());
  static const int removed = atexit(_remove_scratch);
  (void)removed;
  return path;
}

void _remove_scratch() {
  std::error_code ignored;
  fs::remove_all(_scratch(), ignored);
}

void _make(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.find("..") != std::string::npos)
    return;
  const std::string path = _scratch() + "/" + name;
  if (name.back() == '/') {
    mkdir(path.c_str(), 0755);
  } else {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ignored;
  fs::remove_all(_scratch(), ignored);
  fs::create_directory(_scratch(), ignored);
  std::vector<std::string> names;
  std::string name;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(data[i]);
    }
  }
  for (const std::string& n : names) _make(n);

  try {
    UpdaterStore store(_scratch());
    const std::string serial = names.empty() ? std::string() : names.front();
    UpdaterStoreItem device;
    if (store.FindDevice(serial, &device)) {
      if (device.Name().find(serial) == std::string::npos) abort();
      if (device.Name().find('/') != std::string::npos) abort();
      if (device.Name() == "." || device.Name() == "..") abort();  // outside the store
    }
    std::vector<UpdaterStoreItem> builds;
    store.FindLocalBuilds(serial, builds);
    for (const UpdaterStoreItem& build : builds)
      if (build.Name().empty() || build.Name()[0] == '.') abort();
  } catch (const std::runtime_error&) {
    // An entry the store can't use is refused, which the callers report.
  }

  const std::string path(reinterpret_cast<const char*>(data), size);
  std::string base, leaf;
  store_directory::SplitPath(path, base, leaf);
  const bool split = path.find('/') != std::string::npos;
  if (leaf.find('/') != std::string::npos || (split ? base + "/" + leaf : leaf) != path) abort();
  return 0;
}
