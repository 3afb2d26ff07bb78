#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh directory under /tmp, removed with everything in it afterwards. The tag shows in
// its name, so that a leftover tells which test made it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "test") {
    std::string pattern = "/tmp/updater-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    // Leftovers in /tmp are harmless; the test result stands.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
