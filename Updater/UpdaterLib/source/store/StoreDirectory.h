#pragma once

#include <string>

#include "Failure.h"
#include "UpdaterStoreItem.h"

// Shared by the store and its items: both search and walk directories the same way.
namespace store_directory {

// Makes sure `path` is a directory, creating it with its parents; throws FailureError when
// it can't be created or a file stands in its place.
void Ensure(const std::string& path);

// Why aDirectory_Ensure could not make `path`, given the errno it left: the entry in the way
// when something other than a directory stands on the path, else the system's reason.
Failure WhyNotMade(const std::string& path, int errorNumber);

// The entry a search picked.
struct Entry {
  std::string base;  // the listed directory
  std::string name;
  bool isDirectory = false;
};

// Lists `directory` and answers whether an entry's own name contains `text`; when one does
// and `entry` is given, fills it with the one picked: the entry named exactly by the text,
// else the first that holds it. Reads nothing else and changes nothing.
bool Find(const std::string& directory, const std::string& text, Entry* entry);

// Find, then (when `item` is given) fills the item from the entry and loads its settings,
// which creates its settings file when missing.
bool Search(const std::string& directory, const std::string& text, UpdaterStoreItem* item);

// Splits an entry's full path at its last "/" into the containing directory and the name.
void SplitPath(const std::string& path, std::string& base, std::string& name);

}  // namespace store_directory
