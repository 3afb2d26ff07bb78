/*
 * Builds a read-only picture of one device's store directory. It finds the directory by the
 * serial's text and lists its ".bird" images. Each image is then checked as an update would check
 * it, and the list is sorted. Settings and history come last, and every failure is recorded on the
 * result instead of thrown. Newest and Standing then work only from that picture, picking the
 * highest usable build.
 */
#include "StoredDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "KeyValueStore.h"
#include "StoreDirectory.h"
#include "TransferImage.h"
#include "aDirectory.h"
#include "aSerialNumber.h"
#include "path.h"

namespace {

const std::string kImageSuffix = ".bird";
// History lines have six tab-separated fields: time, command, "before=", "after=", result and
// "message=".
constexpr size_t kHistoryFields = 6;
constexpr size_t kReadChunk = 4096;

// "a.bird" is an image; ".a.bird" is hidden and ".bird" alone is too short, so neither counts.
bool _is_image_name(const std::string& name) {
  // Hidden entries hold the settings and the history, never a build.
  return !name.empty() && name[0] != '.' && name.size() > kImageSuffix.size() &&
         name.compare(name.size() - kImageSuffix.size(), kImageSuffix.size(), kImageSuffix) == 0;
}

// Only the file name is filled here; _describe completes each entry after listing, and returning
// true lets the listing go on.
bool _list_image(const aDirectoryListData* data, void* ref) {
  std::string base, name;
  store_directory::SplitPath(data->path, base, name);
  if (!_is_image_name(name)) return true;
  StoredBuild build;
  build.file = name;
  static_cast<std::vector<StoredBuild>*>(ref)->push_back(build);
  return true;
}

// The same checks an update makes of a stored image before it is sent, so that a build shown
// as usable is one an update would take.
void _describe(const std::string& directory, StoredBuild& stored) {
  const std::string path = BuildPath(directory, stored.file);
  struct stat status;
  // The size comes from stat apart from loading, so an image that fails to load still shows its
  // size; a failed stat leaves the size as it was.
  if (stat(path.c_str(), &status) == 0) stored.size = uint64_t(status.st_size);
  try {
    const std::unique_ptr<BirdFile> image = transfer_image::LoadFile(path);
    stored.build = image->GetBuild();
    stored.version = image->GetVersion();
    stored.model = image->GetModel();
  } catch (const FailureError& refused) {
    // A refused image stays in the list, marked unusable with the reason.
    stored.unusable = refused.Cause();
  } catch (const std::exception& e) { stored.unusable = Failure(aErrUnknown, e.what()); }
}

bool _in_order(const StoredBuild& a, const StoredBuild& b) {
  // Usable builds come first, by ascending build number, then file name; unusable ones follow by
  // file name. Example: usable "b" build 5, usable "a" build 3 and unusable "0" sort as a, b, 0.
  if (a.unusable.Failed() != b.unusable.Failed()) return !a.unusable.Failed();
  if (!a.unusable.Failed() && a.build != b.build) return a.build < b.build;
  return a.file < b.file;
}

// Settings are anyone's to edit who can write the store: a value is only ever compared with
// the names listed, never opened.
StoredReference _reference(const char* value, const std::vector<StoredBuild>& builds) {
  if (value == nullptr || *value == '\0') return StoredReference::Absent;
  const std::string name = value;
  // Any name that could leave the device directory is classed Outside before being compared.
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    return StoredReference::Outside;
  for (const StoredBuild& build : builds)
    if (build.file == name) return StoredReference::Listed;
  // Missing covers a name that is no listed image, whether it is gone or is some other file.
  return StoredReference::Missing;
}

// Why `path` can't be read as a plain file; no failure when it can, or when it is not there.
Failure _not_plain_file(const std::string& path, bool& present) {
  struct stat status;
  present = stat(path.c_str(), &status) == 0;
  // A missing file is no failure, and the caller skips it; any other stat error both fails and
  // marks it absent.
  if (!present) return errno == ENOENT ? Failure() : Failure::FromErrno(errno).Within(path);
  if (!S_ISREG(status.st_mode)) return Failure(aErrMode, "it is not a regular file").Within(path);
  return Failure();
}

void _read_settings(StoredDevice& device) {
  const std::string path = BuildPath(device.directory, KeyValueStore::DEFAULT_FILENAME);
  bool present = false;
  device.settingsUnreadable = _not_plain_file(path, present);
  if (!present || device.settingsUnreadable.Failed()) return;
  KeyValueStore settings;
  int error = 0;
  // LoadExisting is used so that looking never creates or rewrites the settings file.
  if (!settings.LoadExisting(path.c_str(), &error)) {
    device.settingsUnreadable = Failure::FromErrno(error).Within(path);
    return;
  }
  const char* download = settings["LATEST_DOWNLOAD"];
  const char* transfer = settings["LATEST_TRANSFER"];
  device.latestDownload = download ? download : "";
  device.latestTransfer = transfer ? transfer : "";
  device.latestDownloadIs = _reference(download, device.builds);
  device.latestTransferIs = _reference(transfer, device.builds);
  // Only these four dates are kept, in this order, and only those present.
  const char* const dateKeys[] = {"LAST_DOWNLOAD_DATE", "LAST_TRANSFER_DATE",
                                  KeyValueStore::KEY_CREATED_TIME, KeyValueStore::KEY_UPDATED_TIME};
  for (const char* key : dateKeys) {
    if (const char* value = settings[key]) device.dates.push_back({key, value});
  }
}

HistoryEntry _history_entry(const std::string& line) {
  HistoryEntry entry;
  entry.line = line;
  std::vector<std::string> fields;
  // The line is split at every tab and empty fields are kept: "a\t\tb" gives "a", "", "b"; the
  // last substr reaches the end because tab is npos.
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const char* const prefixes[kHistoryFields] = {"", "", "before=", "after=", "", "message="};
  // A line without exactly six fields, or with a wrong prefix, is kept with only its text, and
  // complete stays false.
  if (fields.size() != kHistoryFields) return entry;
  for (size_t i = 0; i < kHistoryFields; ++i)
    if (fields[i].compare(0, strlen(prefixes[i]), prefixes[i]) != 0) return entry;
  entry.time = fields[0];
  entry.command = fields[1];
  entry.before = fields[2].substr(strlen(prefixes[2]));
  entry.after = fields[3].substr(strlen(prefixes[3]));
  entry.result = fields[4];
  entry.message = fields[5].substr(strlen(prefixes[5]));
  entry.complete = true;
  return entry;
}

void _read_history(StoredDevice& device) {
  const std::string path = BuildPath(device.directory, stored_device::kHistoryFile);
  bool present = false;
  device.historyUnreadable = _not_plain_file(path, present);
  if (!present || device.historyUnreadable.Failed()) return;
  // Not blocking: whatever stands there now, a look at the store must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    device.historyUnreadable = Failure::FromErrno(errno).Within(path);
    return;
  }
  std::string text;
  char chunk[kReadChunk];
  ssize_t count = 0;
  while ((count = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(count));
  if (count < 0) device.historyUnreadable = Failure::FromErrno(errno).Within(path);
  close(fd);
  // Empty lines are skipped, and a last line without a newline still counts.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) device.history.push_back(_history_entry(text.substr(start, end - start)));
    start = end + 1;
  }
}

}  // namespace

const StoredBuild* StoredDevice::Newest() const {
  const StoredBuild* newest = nullptr;
  for (const StoredBuild& build : builds) {
    // The strict ">" keeps the first of equal builds, which is the lower file name in the sorted
    // list.
    if (!build.unusable.Failed() && (!newest || build.build > newest->build)) newest = &build;
  }
  return newest;
}

std::string StoredDevice::Model() const {
  const StoredBuild* newest = Newest();
  return newest ? newest->model : std::string();
}

namespace stored_device {

StoredDevice Read(const std::string& updaterDirectory, uint32_t serialNumber) {
  StoredDevice device;
  store_directory::Entry entry;
  // An empty store path, no matching entry, or an entry that is a file all give found false. Find
  // prefers the entry named exactly by the serial.
  if (updaterDirectory.empty() ||
      !store_directory::Find(updaterDirectory, aSerialNumber_Text(serialNumber).text, &entry) ||
      !entry.isDirectory) {
    return device;
  }
  device.found = true;
  device.directory = BuildPath(entry.base, entry.name);
  aDirectory_List(device.directory.c_str(), _list_image, &device.builds);
  for (StoredBuild& build : device.builds) _describe(device.directory, build);
  // Sorting waits for _describe, since the order depends on the build and on whether it is usable.
  std::sort(device.builds.begin(), device.builds.end(), _in_order);
  _read_settings(device);
  _read_history(device);
  return device;
}

StoredBuildStanding Standing(const StoredDevice& device, uint32_t runningBuild) {
  const StoredBuild* newest = device.Newest();
  // No usable build is checked before an unknown running build (0). Example: newest 12, running 10
  // gives Newer; running 12 gives Same.
  if (!newest) return StoredBuildStanding::NoStoredBuild;
  if (runningBuild == 0) return StoredBuildStanding::RunningUnknown;
  if (newest->build > runningBuild) return StoredBuildStanding::Newer;
  return newest->build == runningBuild ? StoredBuildStanding::Same : StoredBuildStanding::Older;
}

}  // namespace stored_device
