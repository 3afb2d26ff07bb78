/*
 * Polls a rebooted module until it answers with its firmware, or until the wait runs out, then
 * compares the build and version it reports with the image's. Each pass of _verify_update's loop
 * calls _read_firmware. That call reconnects through _reach_again, either directly or through a
 * freshly connected router, and then asks for version and build; any failed step just ends that
 * pass. The transport comes from the target's link specifier before the loop, because each
 * reconnect disconnects the target first.
 */
#include "UpdateVerification.h"

#include <string>

#include "Log.h"
#include "ModuleQueries.h"
#include "Updater.h"
#include "aTime.h"

using Halvik::Zepric::Module;

namespace {

// Between two attempts to reach the module; the spinner turns once per attempt.
constexpr uint32_t kPauseMS = 250;
const char kSpinnerLabel[] = "Verifying Update";

// A field left at 0 or empty means not named and matches anything in _matches.
struct Firmware {
  uint32_t build = 0;   // 0: not named
  std::string version;  // empty: not named
};

std::string _version_text(const DeviceInfo& info) {
  return std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
         std::to_string(info.patch);
}

std::string _describe(const Firmware& firmware) {
  // For example, build 1234 with version 2.1.0 reads "build 1234, version 2.1.0"; build 0 with an
  // empty version reads "any firmware".
  if (firmware.build == 0 && firmware.version.empty()) return "any firmware";
  std::string text;
  if (firmware.build != 0) text = "build " + std::to_string(firmware.build);
  if (!firmware.version.empty())
    text += (text.empty() ? "" : ", ") + ("version " + firmware.version);
  return text;
}

bool _matches(const Firmware& expected, const Firmware& found) {
  return (expected.build == 0 || expected.build == found.build) &&
         (expected.version.empty() || expected.version == found.version);
}

// One attempt to reach the module the way it was reached before its reboot. A module behind a
// router is talked to over the router's link, which normally stays up through the reboot.
aErr _reach_again(Module& target, linkType transport, uint32_t serialNumber,
                  uint32_t routerSerialNumber) {
  // A module that is still connected is asked again without dropping its link.
  if (target.isConnected()) return aErrNone;
  target.disconnect();
  if (routerSerialNumber == 0) return target.discoverAndConnect(transport, serialNumber);
  // This router object lives only for this call.
  Module router(0, 0);
  const aErr error = router.discoverAndConnect(transport, routerSerialNumber);
  if (error != aErrNone) return error;
  return target.connectThroughLinkModule(router);
}

// The firmware the module runs, once it is back and answers.
bool _read_firmware(Module& target, linkType transport, uint32_t serialNumber,
                    uint32_t routerSerialNumber, Firmware& found) {
  aErr error = _reach_again(target, transport, serialNumber, routerSerialNumber);
  if (error != aErrNone) {
    Log::log(DEBUG_Updater, "Verifying update: [%08X] not reachable yet [%d, %s]\n", serialNumber,
             error, aError_GetErrorText(error));
    return false;
  }
  DeviceInfo info;
  error = _get_version(target, info);
  if (error != aErrNone) {
    Log::log(DEBUG_Updater, "Verifying update: [%08X] connected, no version yet [%d, %s]\n",
             serialNumber, error, aError_GetErrorText(error));
    return false;
  }
  found.build = _get_build_number(target);
  found.version = _version_text(info);
  return true;
}

}  // namespace

bool _verify_update(UpdaterDisplayInterface& display, Module& target, const BirdFile& image,
                    uint32_t serialNumber, uint32_t routerSerialNumber, uint32_t waitMS,
                    uint32_t* runningBuild) {
  // Read once before any reconnect, so every attempt reuses the transport the module was updated
  // on.
  linkSpec spec{};
  target.getLinkSpecifier(&spec);
  const Firmware expected{image.GetBuild(), image.GetVersion()};
  Log::log(DEBUG_Updater, "Verifying update: waiting up to %u ms for [%08X] running %s\n", waitMS,
           serialNumber, _describe(expected).c_str());

  const uint64_t start = aTime_GetMSTicks();
  Firmware found;
  bool back = false;
  for (;;) {
    display.update_spinner(true, kSpinnerLabel);
    back = _read_firmware(target, spec.type, serialNumber, routerSerialNumber, found);
    // The deadline is checked after each attempt, so even a waitMS of 0 gets one attempt. With the
    // default 30000 ms and 250 ms pauses, that allows at most about 120 attempts, and fewer when
    // the attempts themselves take time.
    if (back || aTime_GetMSTicks() - start >= waitMS) break;
    aTime_MSSleep(kPauseMS);
  }
  display.update_spinner(false, kSpinnerLabel);

  if (!back) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Update not verified: module [%08X] did not come back within %u s of its "
                    "reboot (expected %s)",
                    serialNumber, waitMS / 1000, _describe(expected).c_str());
    return false;
  }
  // Set before the match check, so the caller learns the build even when it is the wrong one.
  if (runningBuild != nullptr) *runningBuild = found.build;
  Log::log(DEBUG_Updater, "Verifying update: [%08X] is back after %u ms running %s\n", serialNumber,
           unsigned(aTime_GetMSTicks() - start), _describe(found).c_str());
  if (!_matches(expected, found)) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Update not verified: module [%08X] came back running %s, expected %s",
                    serialNumber, _describe(found).c_str(), _describe(expected).c_str());
    return false;
  }
  return true;
}
