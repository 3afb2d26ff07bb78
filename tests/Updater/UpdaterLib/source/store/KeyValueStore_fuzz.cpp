// Loads arbitrary bytes as a settings file and reads the entries back through every getter.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "KeyValueStore.h"

namespace {
std::string _scratch_path() { return "/dev/shm/settings-fuzz-" + std::to_string(getpid()); }

// /dev/shm outlives the process.
void _remove_scratch() { remove(_scratch_path().c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = _scratch_path();
  static const int removed = atexit(_remove_scratch);
  (void)removed;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  KeyValueStore store(path.c_str());
  KeyValueStore copy = store;
  for (const auto& entry : store.Entries()) {
    copy.GetInt(entry.first, 0);
    copy.GetHex(entry.first, 0);
    copy.GetBOOL(entry.first, false);
    copy.GetDouble(entry.first, 0);
    copy.GetString(entry.first, nullptr);
    if (copy[entry.first] == nullptr) __builtin_trap();
  }
  copy.Add(store);
  return 0;
}
