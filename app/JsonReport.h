#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FirstError.h"
#include "ImageCheck.h"
#include "Outcome.h"
#include "StoredDevice.h"
#include "Updater.h"

// The machine-readable account of one run (--json): each command adds its result as it
// finishes, and the whole goes out once, as one JSON object on one line, when the run ends.
// The field names are an interface that scripts rely on; docs/updater.1 (JSON OUTPUT) lists
// them, and a field is added rather than renamed.
class JsonReport {
 public:
  // stored, with -I, holds what the store has for each device (stored[i] for devices[i]); empty
  // without it.
  void AddDevices(const std::vector<DeviceInfo>& devices, const std::vector<StoredDevice>& stored);
  // builds as the server gave them (build text to version text); answered is false when the
  // server gave no list at all.
  void AddBuilds(uint32_t serialNumber, const std::map<std::string, std::string>& builds,
                 bool answered);
  // Null when no fingerprint was read.
  void AddFingerprint(const Fingerprint* fingerprint);
  // An update, recovery or download, under the command's name; nothing when none finished.
  void AddOutcome(const Outcome& outcome);
  // -C: what the file holds and whether an update would take it.
  void AddCheck(const ImageCheck& check);
  // -I -d: what the store holds about the device.
  void AddStoredDevice(uint32_t serialNumber, const StoredDevice& device);

  // The document of a run that ended with status; error is what the run showed first, told
  // only when the run failed.
  std::string Document(int status, const FirstError& error) const;

 private:
  nlohmann::ordered_json commands_ = nlohmann::ordered_json::object();
};
