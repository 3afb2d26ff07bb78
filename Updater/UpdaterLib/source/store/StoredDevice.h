#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Failure.h"

// What the store holds about one device, read without creating or changing anything: a look
// at the store must leave it exactly as it was, even when the device was never stored.

// One image file (*.bird) of the device's directory, as its descriptor describes it.
struct StoredBuild {
  std::string file;  // its name in the device's directory
  uint64_t size = 0;
  uint32_t build = 0;
  std::string version;
  std::string model;
  Failure unusable;  // why an update would refuse the file; no failure when it would take it
};

// Where a LATEST_* setting points.
enum class StoredReference {
  Absent,   // the setting is not there
  Listed,   // a stored build of the directory, by file name
  Missing,  // a plain name, but no stored build has it
  Outside,  // names something outside the device's directory: shown, never opened
};

// One line of the device's history file. A line that does not have the six fields keeps
// only its text.
struct HistoryEntry {
  std::string time;
  std::string command;
  std::string before;  // the build before, "-" when unknown
  std::string after;
  std::string result;
  std::string message;
  std::string line;  // the whole line as stored
  bool complete = false;
};

// A setting as stored: key and value.
struct StoredSetting {
  std::string key;
  std::string value;
};

struct StoredDevice {
  bool found = false;               // the store has a directory for the device
  std::string directory;            // its path, when found
  std::vector<StoredBuild> builds;  // usable ones by build number, then the others by name
  std::string latestDownload;       // LATEST_DOWNLOAD as stored
  StoredReference latestDownloadIs = StoredReference::Absent;
  std::string latestTransfer;  // LATEST_TRANSFER as stored
  StoredReference latestTransferIs = StoredReference::Absent;
  // The dates the settings hold, of LAST_DOWNLOAD_DATE, LAST_TRANSFER_DATE, CREATED_TIME and
  // UPDATED_TIME, in that order.
  std::vector<StoredSetting> dates;
  Failure settingsUnreadable;  // no failure when the settings were read or there are none
  std::vector<HistoryEntry> history;
  Failure historyUnreadable;  // no failure when the history was read or there is none

  // The usable build with the highest number; null when there is none.
  const StoredBuild* Newest() const;
  // The model the store knows the device as: that of its newest usable build; empty when none.
  std::string Model() const;
};

// How the newest stored build stands against the build a module runs.
enum class StoredBuildStanding {
  NoStoredBuild,
  RunningUnknown,  // the module's build could not be read, or it runs its loader
  Newer,
  Same,
  Older,
};

namespace stored_device {

// The device's history file, one line per update, recovery or download.
constexpr const char* kHistoryFile = ".history";

// The device's entry below the updater directory, found the way the store finds it.
StoredDevice Read(const std::string& updaterDirectory, uint32_t serialNumber);

StoredBuildStanding Standing(const StoredDevice& device, uint32_t runningBuild);

}  // namespace stored_device
