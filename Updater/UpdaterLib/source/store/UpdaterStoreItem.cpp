#include "UpdaterStoreItem.h"

#include <cstring>
#include <stdexcept>

#include "AtomicFile.h"
#include "Log.h"
#include "StoreDirectory.h"
#include "path.h"

UpdaterStoreItem::UpdaterStoreItem() : kind(STORE_ITEM_NONE) {}

UpdaterStoreItem::UpdaterStoreItem(const std::string& base, const std::string& name,
                                   store_item_t kind)
    : base(base), name(name), kind(kind) {
  settings.Load(BuildPath(base, name, KeyValueStore::DEFAULT_FILENAME).c_str());
}

bool UpdaterStoreItem::IsValid() const { return !base.empty() && !name.empty(); }

std::string UpdaterStoreItem::Path() const { return BuildPath(base, name); }

bool UpdaterStoreItem::FileExists(const std::string& file) const {
  return store_directory::Search(Path(), file, nullptr);
}

Failure UpdaterStoreItem::WriteFile(const std::string& file, const void* data,
                                    size_t length) const {
  const std::string path = BuildPath(base, name, file);
  if (!data) return Failure(aErrNotFound, "there is nothing to write").Within(path);
  int error = 0;
  switch (WriteFileAtomically(path, data, length, &error)) {
    case AtomicWriteResult::Written: return Failure();
    case AtomicWriteResult::OpenFailed: return Failure::FromErrno(error).Within(path);
    case AtomicWriteResult::WriteFailed: break;
  }
  // The disk took only part of it, whatever the system calls that.
  return Failure(aErrIO, strerror(error)).Within(path);
}

BirdFile UpdaterStoreItem::ReadBirdFile(const std::string& file) const {
  // Names come from settings files too, which anyone who can write the store can edit: only
  // a file of this device's own directory may be read through them.
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) {
    Log::log(DEBUG_Updater, "UpdaterStore: [%s] names no file of %s; ignored\n", file.c_str(),
             Path().c_str());
    throw FailureError("Not a stored file name: " + file,
                       Failure(aErrParam, "names no file of " + Path()).Within(file));
  }
  std::string path = BuildPath(base, name, file);
  Failure header = BirdFile::CheckHeader(path);
  if (header.Failed()) throw FailureError("Invalid bird " + path, header.Within(path));
  return BirdFile(path);
}
