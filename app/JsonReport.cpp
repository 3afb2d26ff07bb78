#include "JsonReport.h"

#include <cstdio>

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
Json _number_or_null(uint32_t value) { return value != 0 ? Json(value) : Json(nullptr); }

Json _version(unsigned major, unsigned minor, unsigned patch) {
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u", major, minor, patch);
  return text;
}

Json _device(const DeviceInfo& device) {
  const aTransport* transport = aTransport_Get(device.type);
  const bool addressed = transport != nullptr && transport->addressed;
  // A module that could not be asked has no version; one in its loader answers 0.0.0.
  const bool asked = device.error == aErrNone;
  Json error = nullptr;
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

// The server's texts: a build that is no 32-bit decimal number, or an empty version, is unknown.
Json _build(const std::string& build, const std::string& version) {
  const char* end = nullptr;
  const uint32_t number = _get_int_arg(build.c_str(), &end);
  return {{"build", end != nullptr && !build.empty() ? Json(number) : Json(nullptr)},
          {"version", version.empty() ? Json(nullptr) : Json(version)}};
}

}  // namespace

void JsonReport::AddDevices(const std::vector<DeviceInfo>& devices) {
  Json list = Json::array();
  for (const DeviceInfo& device : devices) list.push_back(_device(device));
  commands_["devices"] = list;
}

void JsonReport::AddBuilds(uint32_t serialNumber, const std::map<std::string, std::string>& builds,
                           bool answered) {
  commands_["device"] = _serial(serialNumber);
  if (!answered) {
    commands_["builds"] = nullptr;
    return;
  }
  Json list = Json::array();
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
    char text[9];
    snprintf(text, sizeof text, "%08X", word);
    words.push_back(text);
  }
  commands_["fingerprint"] = {{"words", words}};
}

std::string JsonReport::Document(int status, const FirstError& error) const {
  Json document = {{"status", status}, {"error", nullptr}};
  if (status != 0) {
    document["error"] = {{"message", error.Message()},
                         {"cause", error.Cause().empty() ? Json(nullptr) : Json(error.Cause())}};
  }
  document.update(commands_);
  // Texts from a server, a file name or a module may be no valid UTF-8; they must not cost
  // the document.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
