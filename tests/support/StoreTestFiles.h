/*
 * Gives each test its own directory under /tmp, made by mkdtemp and removed with rm -rf when the
 * object goes out of scope, plus helpers to write, read and list files in it. The operator/ joins
 * a name to the directory path, so a test builds file paths from the directory it owns.
 */
#pragma once

// Scratch directories and file helpers for the firmware-file and store tests.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>

#include "Log.h"
#include "TraceCapture.h"

// A fresh directory under /tmp, removed with everything in it afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() : ScratchDirectory("store") {}
  explicit ScratchDirectory(const std::string& tag) {
    // mkdtemp replaces the six X's in place, so pattern ends up holding the created path, for
    // example /tmp/bird-store- followed by six random characters.
    std::string pattern = "/tmp/bird-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // The single quotes keep a path with spaces as one argument to rm.
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
      // Leftovers in /tmp are harmless; the test result stands.
    }
  }
  // A copy would remove the same directory a second time when it is destroyed.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, because the failed stream's iterator
  // equals the end iterator.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come back in readdir's order, unsorted, with "." and ".." dropped; a directory that can't
// be opened gives an empty list.
inline std::vector<std::string> EntryNames(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}
