#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "WholeFile.h"

// Every file and directory below a store root with its content (a directory's is empty), to
// compare the store before and after a run. The lock files, which a run leaves on purpose, are
// not store content; nor is a device's history, to which every update, recovery and download
// adds its line, failed or not (its own tests look at it).
using Snapshot = std::map<std::string, std::string>;

inline Snapshot Snap(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Snapshot files;
  for (auto i = fs::recursive_directory_iterator(root); i != fs::recursive_directory_iterator();
       ++i) {
    if (i->path().filename() == ".locks") {
      i.disable_recursion_pending();
      continue;
    }
    if (i->path().filename() == ".history") continue;
    files[fs::relative(i->path(), root).string()] =
        i->is_regular_file() ? ReadText(i->path()) : std::string();
  }
  return files;
}
