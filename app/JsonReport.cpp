/*
 * Builds the JSON document for --json with nlohmann::ordered_json, so keys keep the order in which
 * they are inserted. Each Add method puts one section into commands_ under its own key, and a
 * later call with the same key replaces the earlier section. Document puts status and error first,
 * merges commands_ after them and dumps everything on one line. Values the library keeps as 0 for
 * "none" become null, and parts a step never reached are null instead of guessed.
 */
#include "JsonReport.h"

#include <cctype>
#include <cstdio>

#include "BirdFile.h"
#include "Options.h"
#include "Reports.h"
#include "aDefs.h"
#include "aSerialNumber.h"
#include "aTransport.h"

namespace {

using Json = nlohmann::ordered_json;

Json _serial(uint32_t serialNumber) { return aSerialNumber_Text(serialNumber).text; }

// 0 is what the library keeps for "none" in serial numbers, addresses and builds.
Json _serial_or_null(uint32_t serialNumber) {
  return serialNumber != 0 ? _serial(serialNumber) : Json(nullptr);
}
// Builds and module addresses use 0 for none, just as serial numbers do.
Json _number_or_null(uint32_t value) { return value != 0 ? Json(value) : Json(nullptr); }

Json _version(unsigned major, unsigned minor, unsigned patch) {
  char text[32];
  // For example 2, 1, 0 gives "2.1.0", which easily fits the 32-byte buffer.
  snprintf(text, sizeof text, "%u.%u.%u", major, minor, patch);
  return text;
}

Json _device(const DeviceInfo& device) {
  const aTransport* transport = aTransport_Get(device.type);
  // An unknown transport type gives null for the transport name, the IP address and the port.
  const bool addressed = transport != nullptr && transport->addressed;
  // A module that could not be asked has no version; one in its loader answers 0.0.0.
  const bool asked = device.error == aErrNone;
  Json error = nullptr;
  // Only a device that could not be asked carries an error object, with the numeric code and its
  // description.
  if (!asked) {
    error = {{"code", static_cast<int>(device.error)},
             {"text", aError_GetErrorDescription(device.error)}};
  }
  return {{"serial", _serial(device.serialNumber)},
          {"transport", transport != nullptr ? Json(transport->name) : Json(nullptr)},
          {"ip", addressed ? Json(_ip_address_text(device.ipAddress)) : Json(nullptr)},
          {"port", addressed ? Json(device.port) : Json(nullptr)},
          {"router", _serial_or_null(device.routerSerialNumber)},
          {"module_address", _number_or_null(device.moduleAddress)},
          {"model", device.model},
          {"model_name", aDefs_GetModelName(device.model)},
          {"version", asked ? _version(device.major, device.minor, device.patch) : Json(nullptr)},
          {"build", _number_or_null(device.buildNumber)},
          {"error", error}};
}

// A build as a text gives it (a server's list, the history's "-" for none): unknown unless it
// is a decimal number of 32 bits other than 0.
Json _build_text(const std::string& text) {
  const char* end = nullptr;
  // Known only when end was set, the text is non-empty and the number is not 0: "1234" gives 1234,
  // while "" and "0" give null.
  const uint32_t number = _get_int_arg(text.c_str(), &end);
  return end != nullptr && !text.empty() && number != 0 ? Json(number) : Json(nullptr);
}

// One entry of the server's list; an empty version is unknown.
Json _build(const std::string& build, const std::string& version) {
  return {{"build", _build_text(build)},
          {"version", version.empty() ? Json(nullptr) : Json(version)}};
}

Json _failure_or_null(const Failure& failure) {
  return failure.Failed() ? Json(failure.Text()) : Json(nullptr);
}

Json _stored_build(const StoredBuild& build) {
  // An unusable build keeps its file name and size, but its parsed fields become null so they
  // aren't taken as real.
  const bool usable = !build.unusable.Failed();
  return {{"file", build.file},
          {"build", usable ? _number_or_null(build.build) : Json(nullptr)},
          {"version", usable ? Json(build.version) : Json(nullptr)},
          {"model", usable ? Json(build.model) : Json(nullptr)},
          {"size", build.size},
          {"error", _failure_or_null(build.unusable)}};
}

Json _reference(const std::string& value, StoredReference kind) {
  switch (kind) {
    // An absent reference falls through to null, not to an object.
    case StoredReference::Absent: break;
    case StoredReference::Listed: return {{"file", value}, {"state", "stored"}};
    case StoredReference::Missing: return {{"file", value}, {"state", "missing"}};
    case StoredReference::Outside: return {{"file", value}, {"state", "outside"}};
  }
  return nullptr;
}

Json _history_entry(const HistoryEntry& entry) {
  // An incomplete entry has every parsed field null; its raw line is always kept.
  auto field = [&entry](const std::string& text) {
    return entry.complete ? Json(text) : Json(nullptr);
  };
  return {{"time", field(entry.time)},
          {"command", field(entry.command)},
          {"build_before", entry.complete ? _build_text(entry.before) : Json(nullptr)},
          {"build_after", entry.complete ? _build_text(entry.after) : Json(nullptr)},
          {"result", field(entry.result)},
          {"message", field(entry.message)},
          {"line", entry.line}};
}

// The settings keys of the dates, lower case as every other key of the document.
std::string _key(std::string settingsKey) {
  // The cast to unsigned char keeps tolower defined for bytes above 127; for example
  // "LAST_DOWNLOAD_DATE" becomes "last_download_date".
  for (char& c : settingsKey) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return settingsKey;
}

Json _error(const std::string& message, const std::string& cause) {
  // An empty cause becomes null.
  return {{"message", message}, {"cause", cause.empty() ? Json(nullptr) : Json(cause)}};
}

// The four header bytes as they read, whatever they are.
Json _signature(uint32_t signature) {
  std::string text;
  // Unlike the text report, the raw bytes are kept: the JSON dump escapes control bytes and
  // replaces invalid UTF-8.
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(signature >> shift);
  return text;
}

Json _blocks(const ImageCheck& check) {
  Json blocks = Json::array();
  for (const ImageCheck::Block& block : check.blocks) {
    // The same two types that have an address in the text report.
    const bool placed =
        block.type == BirdFile::BLOCK_TYPE_LOADER || block.type == BirdFile::BLOCK_TYPE_FIRMWARE;
    blocks.push_back({{"type", block.type},
                      {"flags", block.flags},
                      {"length", block.length},
                      {"address", placed ? Json(block.address) : Json(nullptr)}});
  }
  return blocks;
}

Json _descriptor(const ImageCheck& check) {
  if (!check.hasDescriptor) return nullptr;
  const ImageCheck::Descriptor& d = check.descriptor;
  return {{"model", d.model},
          {"build", _number_or_null(d.build)},
          {"version", d.version},
          {"serial", _serial_or_null(d.serialNumber)}};
}

Json _fit(const ImageCheck& check) {
  // Same condition as the text report's fit section: judged, and against a nonzero serial number.
  if (!check.fitJudged || check.serialNumber == 0) return nullptr;
  const bool modelKnown = !check.knownModel.empty();
  return {{"device", _serial(check.serialNumber)},
          {"serial_number", check.serialNumberFits},
          {"known_model", modelKnown ? Json(check.knownModel) : Json(nullptr)},
          {"model", modelKnown ? Json(check.modelFits) : Json(nullptr)}};
}

}  // namespace

void JsonReport::AddDevices(const std::vector<DeviceInfo>& devices,
                            const std::vector<StoredDevice>& stored) {
  Json list = Json::array();
  for (size_t i = 0; i < devices.size(); ++i) {
    Json device = _device(devices[i]);
    // The stored fields are added only when a stored entry exists at this device's index.
    if (i < stored.size()) {
      const StoredBuild* newest = stored[i].Newest();
      device["stored_build"] = newest != nullptr ? Json(newest->build) : Json(nullptr);
      // Every standing other than Newer, including no stored build, gives false.
      device["stored_is_newer"] =
          stored_device::Standing(stored[i], devices[i].buildNumber) == StoredBuildStanding::Newer;
    }
    list.push_back(device);
  }
  commands_["devices"] = list;
}

void JsonReport::AddStoredDevice(uint32_t serialNumber, const StoredDevice& device) {
  // A device the store doesn't have gives "info": null.
  if (!device.found) {
    commands_["info"] = nullptr;
    return;
  }
  Json builds = Json::array();
  for (const StoredBuild& build : device.builds) builds.push_back(_stored_build(build));
  const StoredBuild* newest = device.Newest();
  Json dates = Json::object();
  // Keys are lowered, and a repeated key keeps the last value.
  for (const StoredSetting& date : device.dates) dates[_key(date.key)] = date.value;
  Json history = Json::array();
  for (const HistoryEntry& entry : device.history) history.push_back(_history_entry(entry));
  const std::string model = device.Model();
  commands_["info"] = {
      {"device", _serial(serialNumber)},
      {"directory", device.directory},
      {"builds", builds},
      {"newest_build", newest != nullptr ? Json(newest->build) : Json(nullptr)},
      {"model", model.empty() ? Json(nullptr) : Json(model)},
      {"latest_download", _reference(device.latestDownload, device.latestDownloadIs)},
      {"latest_transfer", _reference(device.latestTransfer, device.latestTransferIs)},
      {"dates", dates},
      {"settings_error", _failure_or_null(device.settingsUnreadable)},
      {"history", history},
      {"history_error", _failure_or_null(device.historyUnreadable)}};
}

void JsonReport::AddBuilds(uint32_t serialNumber, const std::map<std::string, std::string>& builds,
                           bool answered) {
  commands_["device"] = _serial(serialNumber);
  // The device key is written even when the server did not answer; only the builds become null.
  if (!answered) {
    commands_["builds"] = nullptr;
    return;
  }
  Json list = Json::array();
  // The list keeps the order _builds_in_version_order returns, not the map's key order.
  for (const auto& [build, version] : _builds_in_version_order(builds))
    list.push_back(_build(build, version));
  commands_["builds"] = list;
}

void JsonReport::AddFingerprint(const Fingerprint* fingerprint) {
  if (fingerprint == nullptr) {
    commands_["fingerprint"] = nullptr;
    return;
  }
  Json words = Json::array();
  for (uint32_t word : fingerprint->word) {
    // Eight hex digits and the terminating NUL.
    char text[9];
    snprintf(text, sizeof text, "%08X", word);
    words.push_back(text);
  }
  commands_["fingerprint"] = {{"words", words}};
}

void JsonReport::AddOutcome(const Outcome& outcome) {
  if (outcome.command == Outcome::Command::None) return;
  // The command's name is the key, so a second outcome of the same command replaces the first.
  commands_[OutcomeCommandName(outcome.command)] = {
      {"device", _serial_or_null(outcome.serialNumber)},
      {"build_before", _number_or_null(outcome.buildBefore)},
      {"build_after", _number_or_null(outcome.buildAfter)},
      {"changed", outcome.changed},
      {"verified", outcome.verified},
      {"duration", static_cast<double>(outcome.durationMs) / 1000.0},
      {"result", OutcomeResultName(outcome)},
      {"error", outcome.succeeded ? Json(nullptr) : _error(outcome.message, outcome.cause)}};
}

void JsonReport::AddCheck(const ImageCheck& check) {
  const bool read = check.read;
  // Scanned means read and the scan reached the end. The checksum appears only then, and
  // scan_problem only for a file that was read but not fully scanned.
  const bool scanned = read && check.scanProblem.empty();
  commands_["check"] = {
      {"file", check.path},
      {"accepted", !check.verdict.Failed()},
      {"reason",
       check.verdict.Failed() ? _error(check.refusal, check.verdict.Text()) : Json(nullptr)},
      {"signature", read ? _signature(check.signature) : Json(nullptr)},
      {"version", read ? Json(check.formatVersion) : Json(nullptr)},
      {"payload_size", read ? Json(check.payloadSize) : Json(nullptr)},
      {"blocks", read ? _blocks(check) : Json(nullptr)},
      {"scan_problem", read && !scanned ? Json(check.scanProblem) : Json(nullptr)},
      {"checksum", scanned ? Json(check.checksum) : Json(nullptr)},
      {"descriptor", read ? _descriptor(check) : Json(nullptr)},
      {"generic", read ? Json(check.generic) : Json(nullptr)},
      {"serial_offset", check.generic ? Json(check.serialNumberOffset) : Json(nullptr)},
      {"descriptor_offset", check.generic ? Json(check.descriptorOffset) : Json(nullptr)},
      {"loader_start", read ? Json(check.loaderStart) : Json(nullptr)},
      {"loader_start_given", read ? Json(check.loaderStartGiven) : Json(nullptr)},
      {"fits", _fit(check)}};
}

std::string JsonReport::Document(int status, const FirstError& error) const {
  // Status and error come first; the command sections are merged after them in their own order.
  Json document = {{"status", status}, {"error", nullptr}};
  if (status != 0) document["error"] = _error(error.Message(), error.Cause());
  document.update(commands_);
  // Texts from a server, a file name or a module may be no valid UTF-8; they must not cost
  // the document.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
