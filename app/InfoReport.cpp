/*
 * Prints what the store holds at INFO level: one device in detail, or, after a device list, each
 * device's newest stored build set against its running build. Every text read from the store goes
 * through _shown, which replaces control bytes. The detail view goes through a fixed order:
 * directory, builds, newest build and model, settings failure, the two references, dates and
 * history.
 */
#include "InfoReport.h"

#include <string>

#include "UpdaterText.h"

namespace {

constexpr auto INFO = UpdaterDisplayInterface::INFO;

// Used for every text from the store, including failure texts, because the store's contents are
// not vetted.
std::string _shown(const std::string& text) { return updater_text::Printable(text); }

// The labels of the dates the store keeps, by their settings key.
const char* _date_label(const std::string& key) {
  // A key that is not in this list is printed as it stands. The returned pointer then points into
  // `key`, so it is only valid while the caller's string lives, and the caller uses it right away.
  if (key == "LAST_DOWNLOAD_DATE") return "Last download date";
  if (key == "LAST_TRANSFER_DATE") return "Last transfer date";
  if (key == "CREATED_TIME") return "Settings created";
  if (key == "UPDATED_TIME") return "Settings updated";
  return key.c_str();
}

// A mark is added only when the reference is Listed and names this very file, and one build may
// carry both: " (last download) (last transfer)".
std::string _marks(const StoredDevice& device, const StoredBuild& build) {
  std::string marks;
  if (device.latestDownloadIs == StoredReference::Listed && device.latestDownload == build.file)
    marks += " (last download)";
  if (device.latestTransferIs == StoredReference::Listed && device.latestTransfer == build.file)
    marks += " (last transfer)";
  return marks;
}

void _display_builds(UpdaterDisplayInterface& display, const StoredDevice& device) {
  if (device.builds.empty()) {
    display.message(INFO, "    Builds: none");
    return;
  }
  display.message(INFO, "    Builds:");
  for (const StoredBuild& build : device.builds) {
    // An unusable build shows why instead of its build number, version, model and size.
    if (build.unusable.Failed()) {
      display.message(INFO, "        %-16s unusable: %s%s", _shown(build.file).c_str(),
                      _shown(build.unusable.Text()).c_str(), _marks(device, build).c_str());
    } else {
      // The size is cast so that it matches %llu whatever its own type is.
      display.message(INFO, "        %-16s build %u, version %s, model %s, %llu bytes%s",
                      _shown(build.file).c_str(), build.build, _shown(build.version).c_str(),
                      _shown(build.model).c_str(), static_cast<unsigned long long>(build.size),
                      _marks(device, build).c_str());
    }
  }
}

void _display_reference(UpdaterDisplayInterface& display, const char* label,
                        const std::string& value, StoredReference kind) {
  // Each reference kind gets its own wording; an Outside reference is reported but never opened.
  switch (kind) {
    case StoredReference::Absent: display.message(INFO, "    %s: none", label); return;
    case StoredReference::Listed:
      display.message(INFO, "    %s: %s", label, _shown(value).c_str());
      return;
    case StoredReference::Missing:
      display.message(INFO, "    %s: %s (not stored)", label, _shown(value).c_str());
      return;
    case StoredReference::Outside:
      display.message(INFO, "    %s: %s (outside the device's directory, not opened)", label,
                      _shown(value).c_str());
      return;
  }
}

void _display_history(UpdaterDisplayInterface& display, const StoredDevice& device) {
  // Only the heading depends on these cases. The loop below still lists any entries held alongside
  // an unreadable-history failure.
  if (device.historyUnreadable.Failed()) {
    display.message(INFO, "    History: unreadable: %s",
                    _shown(device.historyUnreadable.Text()).c_str());
  } else if (device.history.empty()) {
    display.message(INFO, "    History: none");
  } else {
    display.message(INFO, "    History:");
  }
  for (const HistoryEntry& entry : device.history) {
    // Complete entries are printed field by field, and any other entry as its raw line.
    if (entry.complete) {
      display.message(INFO, "        %s  %s  before=%s  after=%s  %s  message=%s",
                      _shown(entry.time).c_str(), _shown(entry.command).c_str(),
                      _shown(entry.before).c_str(), _shown(entry.after).c_str(),
                      _shown(entry.result).c_str(), _shown(entry.message).c_str());
    } else {
      display.message(INFO, "        %s", _shown(entry.line).c_str());
    }
  }
}

}  // namespace

void _display_stored_device(UpdaterDisplayInterface& display, uint32_t serialNumber,
                            const StoredDevice& device) {
  display.message(INFO, "Stored information for device %08X", serialNumber);
  display.message(INFO, "    Directory: %s", _shown(device.directory).c_str());
  _display_builds(display, device);
  // Newest() gives null when there is no build, and the model line is printed only when a newest
  // build exists.
  if (const StoredBuild* newest = device.Newest()) {
    display.message(INFO, "    Newest stored build: %u (%s)", newest->build,
                    _shown(newest->version).c_str());
    const std::string model = device.Model();
    display.message(INFO, "    Model: %s", model.empty() ? "unknown" : _shown(model).c_str());
  } else {
    display.message(INFO, "    Newest stored build: none");
  }
  // The settings line is printed only on failure; readable settings show up through the references
  // and dates.
  if (device.settingsUnreadable.Failed()) {
    display.message(INFO, "    Settings: unreadable: %s",
                    _shown(device.settingsUnreadable.Text()).c_str());
  }
  _display_reference(display, "Last download", device.latestDownload, device.latestDownloadIs);
  _display_reference(display, "Last transfer", device.latestTransfer, device.latestTransferIs);
  for (const StoredSetting& date : device.dates) {
    display.message(INFO, "    %s: %s", _date_label(date.key), _shown(date.value).c_str());
  }
  _display_history(display, device);
}

void _display_stored_builds(UpdaterDisplayInterface& display,
                            const std::vector<DeviceInfo>& devices,
                            const std::vector<StoredDevice>& stored) {
  if (devices.empty()) return;
  display.message(INFO, "Newest stored builds:");
  // Stops at the shorter of the two lists, so a device with no stored entry at its index is left
  // out.
  for (size_t i = 0; i < devices.size() && i < stored.size(); ++i) {
    const DeviceInfo& device = devices[i];
    const StoredBuild* newest = stored[i].Newest();
    // For example "1234 (2.1.0)"; it stays empty when nothing is stored, and the NoStoredBuild
    // case does not print it.
    const std::string build =
        newest ? std::to_string(newest->build) + " (" + _shown(newest->version) + ")" : "";
    // Each standing prints the stored build; the Newer and Older lines also print the running
    // build number.
    switch (stored_device::Standing(stored[i], device.buildNumber)) {
      case StoredBuildStanding::NoStoredBuild:
        display.message(INFO, "    %08X  no stored build", device.serialNumber);
        break;
      case StoredBuildStanding::RunningUnknown:
        display.message(INFO, "    %08X  %s; the running build is unknown", device.serialNumber,
                        build.c_str());
        break;
      case StoredBuildStanding::Newer:
        display.message(INFO, "    %08X  %s is newer than the running build %u",
                        device.serialNumber, build.c_str(), device.buildNumber);
        break;
      case StoredBuildStanding::Same:
        display.message(INFO, "    %08X  %s is the running build", device.serialNumber,
                        build.c_str());
        break;
      case StoredBuildStanding::Older:
        display.message(INFO, "    %08X  %s is older than the running build %u",
                        device.serialNumber, build.c_str(), device.buildNumber);
        break;
    }
  }
}
