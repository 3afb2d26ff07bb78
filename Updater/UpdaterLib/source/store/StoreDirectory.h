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

// Lists `directory` and answers whether an entry's own name contains `text`; when one does
// and `item` is given, fills it from the first such entry and loads its settings.
bool Search(const std::string& directory, const std::string& text, UpdaterStoreItem* item);

// Splits an entry's full path at its last "/" into the containing directory and the name.
void SplitPath(const std::string& path, std::string& base, std::string& name);

}  // namespace store_directory
