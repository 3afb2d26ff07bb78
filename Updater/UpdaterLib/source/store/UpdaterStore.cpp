/*
 * Maps device serial numbers to directories below the store's base path and lists what they hold,
 * going to the file system on each call. Numeric serials become text through aSerialNumber_Text
 * and go to the string overloads, so both forms reach the same directory. FindLocalBuilds first
 * finds the device by name, then lists its directory through _find_items.
 */
#include "UpdaterStore.h"

#include "Log.h"
#include "StoreDirectory.h"
#include "aDirectory.h"
#include "aSerialNumber.h"
#include "path.h"

namespace {
// Directory-list callback: ref is the caller's item vector, and returning true keeps the listing
// going, so a skipped entry never ends it.
bool _find_items(const aDirectoryListData* data, void* ref) {
  auto* items = static_cast<std::vector<UpdaterStoreItem>*>(ref);
  Log::log(DEBUG_Updater, "%s([%s], %d, %d)\n", "_find_items", data->path, data->isDirectory,
           data->size);
  std::string base, name;
  store_directory::SplitPath(data->path, base, name);
  // Hidden entries include ".", ".." and the directory's own ".settings".
  if (name.empty() || name[0] == '.') return true;
  items->emplace_back(base, name, data->isDirectory ? STORE_ITEM_DIRECTORY : STORE_ITEM_FILE);
  return true;
}
}  // namespace

UpdaterStore::UpdaterStore(const std::string& path) : basePath(path) {
  store_directory::Ensure(basePath);
}

UpdaterStoreItem UpdaterStore::AddDevice(uint32_t serial) {
  return AddDevice(aSerialNumber_Text(serial).text);
}

UpdaterStoreItem UpdaterStore::AddDevice(const std::string& serial) {
  store_directory::Ensure(BuildPath(basePath, serial));
  return UpdaterStoreItem(basePath, serial, STORE_ITEM_DIRECTORY);
}

bool UpdaterStore::FindDevice(uint32_t serial, UpdaterStoreItem* item) const {
  return FindDevice(aSerialNumber_Text(serial).text, item);
}

bool UpdaterStore::FindDevice(const std::string& serial, UpdaterStoreItem* item) const {
  return store_directory::Search(basePath, serial, item);
}

bool UpdaterStore::FindLocalBuilds(uint32_t serial, std::vector<UpdaterStoreItem>& items) const {
  return FindLocalBuilds(aSerialNumber_Text(serial).text, items);
}

bool UpdaterStore::FindLocalBuilds(const std::string& serial,
                                   std::vector<UpdaterStoreItem>& items) const {
  UpdaterStoreItem device;
  // A device that was never stored leaves items untouched and still reports true.
  if (!FindDevice(serial, &device)) return true;
  aDirectory_List(device.Path().c_str(), _find_items, &items);
  return true;
}
