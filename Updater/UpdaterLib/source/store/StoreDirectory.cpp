#include "StoreDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "Log.h"
#include "aDirectory.h"

namespace {
constexpr uint32_t kDirectoryMode = 0755;

struct result_t {
  bool found = false;
  const std::string* text = nullptr;
  store_directory::Entry entry;
};

bool _find_item(const aDirectoryListData* data, void* ref) {
  result_t* result = static_cast<result_t*>(ref);
  Log::log(DEBUG_Updater, "%s([%s], %d, %d) searching for %s\n", "_find_item", data->path,
           data->isDirectory, data->size, result->text->c_str());
  std::string base, name;
  store_directory::SplitPath(data->path, base, name);
  // Only the entry's own name counts: a base path that happens to hold the text must not
  // make "." or ".." (or any other entry) match. Nor may any text ("", ".") pick those two:
  // the item would be the directory itself or its parent, outside the store.
  if (name == "." || name == ".." || name.find(*result->text) == std::string::npos) return true;
  // An entry named exactly by the text wins over one that merely holds it ("40F5849A" over
  // "40F5849A.bak"), whatever order the directory lists them in; the first of those others
  // stands only when no exact one exists.
  const bool exact = name == *result->text;
  if (result->found && !exact) return true;
  result->found = true;
  result->entry = {base, name, data->isDirectory != 0};
  return !exact;
}
}  // namespace

namespace store_directory {

void Ensure(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (aDirectory_Ensure(path.c_str(), kDirectoryMode) != aErrNone) {
      const Failure failure = WhyNotMade(path, errno);
      throw FailureError("UpdaterStore: Could not create directory " + path + " error " +
                             std::to_string(int(failure.Code())),
                         failure);
    }
    Log::log(DEBUG_Updater, "UpdaterStore: Created directory [%s].\n", path.c_str());
  } else if (!S_ISDIR(status.st_mode)) {
    throw FailureError("UpdaterStore: " + path + " exists and is a file",
                       Failure(aErrDuplicate, "it is not a directory").Within(path));
  } else {
    Log::log(DEBUG_Updater, "UpdaterStore: [%s] already exists.\n", path.c_str());
  }
}

Failure WhyNotMade(const std::string& path, int errorNumber) {
  if (errorNumber == 0) return Failure(aErrIO, "it could not be created").Within(path);
  if (errorNumber == EEXIST || errorNumber == ENOTDIR) {
    // The first entry on the way down that is not a directory is the one in the way.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string entry = path.substr(0, end);
      struct stat status;
      if (stat(entry.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        const std::string reason =
            entry == path ? "it is not a directory" : entry + " is in the way, not a directory";
        return Failure(aErrDuplicate, reason).Within(path);
      }
      if (end == std::string::npos) break;
    }
  }
  return Failure::FromErrno(errorNumber).Within(path);
}

bool Find(const std::string& directory, const std::string& text, Entry* entry) {
  result_t result;
  result.text = &text;
  aDirectory_List(directory.c_str(), _find_item, &result);
  Log::log(DEBUG_Updater, "UpdaterStore: FindDevice %s %s.\n", result.found ? "Found" : "Not Found",
           text.c_str());
  if (result.found && entry) *entry = result.entry;
  return result.found;
}

bool Search(const std::string& directory, const std::string& text, UpdaterStoreItem* item) {
  Entry entry;
  if (!Find(directory, text, &entry)) return false;
  if (item) {
    *item = UpdaterStoreItem(entry.base, entry.name,
                             entry.isDirectory ? STORE_ITEM_DIRECTORY : STORE_ITEM_FILE);
  }
  return true;
}

void SplitPath(const std::string& path, std::string& base, std::string& name) {
  size_t slash = path.rfind('/');
  base = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace store_directory
