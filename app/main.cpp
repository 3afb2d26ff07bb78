#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CLI_Display.h"
#include "CheckReport.h"
#include "DocumentOutput.h"
#include "History.h"
#include "InfoReport.h"
#include "Interrupts.h"
#include "JsonReport.h"
#include "Options.h"
#include "Parameters.h"
#include "Reports.h"
#include "StoredDevice.h"
#include "TraceOutput.h"
#include "Updater.h"
#include "UpdaterDirectory.h"
#include "UpdaterStoreLock.h"
#include "Usage.h"
#include "WatchedDisplay.h"

namespace {

constexpr auto INFO = UpdaterDisplayInterface::INFO;
constexpr auto ERROR = UpdaterDisplayInterface::ERROR;
constexpr uint32_t kNoDeviceSerialNumber = 0xDEADDEAD;

// -N; the run goes on after a failure, which only marks the status.
bool _run_fingerprint(Updater& updater, UpdaterDisplayInterface& display,
                      const Parameters& parameters, JsonReport& report, int& status) {
  if (parameters.serialPort.empty()) {
    display.message(ERROR, "Must specify the serial port used for connecting");
    return false;
  }
  // A recovery later in the run goes on with the recovery loader the fingerprint read started.
  const bool recoveryFollows = parameters.commands.IsSet(CMD_UPDATE) &&
                               !parameters.commands.IsSet(CMD_DISCOVER) &&
                               parameters.transport == kTransportRecover;
  Fingerprint fingerprint;
  Failure why;
  if (updater.Get_Fingerprint(fingerprint, parameters.serialPort, kNoDeviceSerialNumber,
                              parameters.birdFile, parameters.baudRate, !recoveryFollows, &why)) {
    _display_fingerprint(display, fingerprint);
    report.AddFingerprint(&fingerprint);
  } else {
    display.message(ERROR, "Got no response from chip");
    ShowCause(display, why);
    report.AddFingerprint(nullptr);
    status = 1;
  }
  return true;
}

// -G; the build obtained becomes the build a following -U uses.
bool _run_download(Updater& updater, UpdaterDisplayInterface& display, Parameters& parameters,
                   HistoryWriter& history, JsonReport& report, int& status) {
  if (parameters.serialNumber == 0) {
    display.message(ERROR, "-G must specify a specific device via -d");
    display.message(ERROR, "--help for usage information");
    return false;
  }
  display.message(INFO, "Retrieving firmware for device with serial number %08X",
                  parameters.serialNumber);
  if (parameters.build.empty()) {
    display.message(INFO, "No build specified");
    display.message(INFO, "Using Latest build");
  } else {
    display.message(INFO, "Retrieving firmware build %s", parameters.build.c_str());
  }
  const uint32_t build = updater.Download_Firmware(parameters.serialNumber, parameters.build,
                                                   parameters.override, false);
  history.Record(updater.LastOutcome());
  report.AddOutcome(updater.LastOutcome());
  if (build != 0) parameters.build = std::to_string(build);
  status = build != 0 ? 0 : 1;
  return true;
}

// -D, and with -I what the store holds for each device found.
int _run_discovery(Updater& updater, UpdaterDisplayInterface& display, const Parameters& parameters,
                   const std::string& updaterDirectory, JsonReport& report) {
  const uint32_t transport = parameters.transportGiven && parameters.transport != kTransportRecover
                                 ? parameters.transport
                                 : 0;
  std::vector<DeviceInfo> devices;
  if (parameters.routerSerialNumber != 0) {
    display.message(INFO, "Searching for Zepric Network devices connected to %08X",
                    parameters.routerSerialNumber);
    const std::unique_ptr<StoreTurn> turn = updater.Take_Router_Turn(parameters.routerSerialNumber);
    if (!turn) return 1;
    devices = updater.Discover_ZPNetwork_Devices(parameters.routerSerialNumber, transport);
    _display_device_list(display, devices, transport);
    // A later update finds these modules without -r; a look (-I) leaves the store as it is.
    if (!parameters.commands.IsSet(CMD_INFO)) updater.Record_Routers(devices);
  } else {
    display.message(INFO, "Searching for Zepric devices");
    // A plain -D searches USB only.
    const uint32_t searched = transport == 0 ? USB : transport;
    devices = updater.Discover_Devices(searched);
    _display_device_list(display, devices, searched);
  }
  std::vector<StoredDevice> stored;
  if (parameters.commands.IsSet(CMD_INFO)) {
    for (const DeviceInfo& device : devices)
      stored.push_back(stored_device::Read(updaterDirectory, device.serialNumber));
    _display_stored_builds(display, devices, stored);
  }
  report.AddDevices(devices, stored);
  return 0;
}

// -I -d: what the store holds about the device; nothing in the store is created or changed.
int _run_info(UpdaterDisplayInterface& display, const std::string& updaterDirectory,
              uint32_t serialNumber, JsonReport& report) {
  const StoredDevice device = stored_device::Read(updaterDirectory, serialNumber);
  report.AddStoredDevice(serialNumber, device);
  if (!device.found) {
    display.message(ERROR, "No stored information for device %08X", serialNumber);
    return 1;
  }
  _display_stored_device(display, serialNumber, device);
  return 0;
}

// Commands that only look: a run of nothing else leaves the file system as it found it.
bool _only_reads(const Parameters& parameters) {
  uint32_t looks = CMD_INFO | CMD_CHECK | CMD_Z;
  // -I makes a discovery a look at the network and the store as well.
  if (parameters.commands.IsSet(CMD_INFO)) looks |= CMD_DISCOVER;
  return !parameters.commands.IsSet(kAnyCommand & ~looks);
}

int _run_update(Updater& updater, UpdaterDisplayInterface& display, const Parameters& parameters,
                HistoryWriter& history, JsonReport& report) {
  // build only ever holds decimal digits written by the parser or the download.
  const uint32_t build = static_cast<uint32_t>(strtoul(parameters.build.c_str(), nullptr, 10));
  bool done = false;
  if (parameters.transport == kTransportRecover) {
    if (parameters.ifNeeded) {
      display.message(INFO,
                      "--if-needed is ignored by a recovery: a module in its boot ROM runs "
                      "no build to compare");
    }
    done =
        updater.Recover_Firmware(parameters.serialPort, build, parameters.baudRate,
                                 parameters.serialNumber, parameters.birdFile, parameters.override);
  } else if (parameters.serialNumber == 0) {
    display.message(ERROR, "Must specify the specific device to be updated");
    return 1;
  } else {
    const Updater::UpdateWhen when =
        parameters.ifNeeded ? Updater::UpdateWhen::IfNeeded : Updater::UpdateWhen::Always;
    done = updater.Update_Firmware(parameters.serialNumber, build, parameters.birdFile,
                                   parameters.moduleAddress, parameters.routerSerialNumber,
                                   parameters.override, when);
  }
  history.Record(updater.LastOutcome());
  report.AddOutcome(updater.LastOutcome());
  return done ? 0 : 1;
}

int _run_build_list(Updater& updater, UpdaterDisplayInterface& display,
                    const Parameters& parameters, JsonReport& report) {
  if (parameters.serialNumber == 0) {
    display.message(ERROR, "Error must supply a serial number for the List Builds command");
    _display_usage(false, false);
    return 1;
  }
  bool answered = false;
  const std::map<std::string, std::string> builds =
      updater.Get_BuildList(parameters.serialNumber, &answered);
  _display_builds(display, builds, parameters.serialNumber);
  report.AddBuilds(parameters.serialNumber, builds, answered);
  // An empty list is a good answer; a server that could not be asked is not.
  return answered ? 0 : 1;
}

// -C; reads the file and the store, changes neither.
int _run_check(Updater& updater, UpdaterDisplayInterface& display, const Parameters& parameters,
               JsonReport& report) {
  if (parameters.birdFile.empty()) {
    display.message(ERROR, "-C must specify a BIRD file via -f");
    display.message(ERROR, "--help for usage information");
    return 1;
  }
  const ImageCheck check = updater.Check_BirdFile(parameters.birdFile, parameters.serialNumber);
  _display_image_check(display, check);
  report.AddCheck(check);
  return check.verdict.Failed() ? 1 : 0;
}

// Held to the end of the run: a download and the update after it are one use of the device,
// and the fingerprint and the flash steps of a recovery are one use of its port.
struct RunLocks {
  std::unique_ptr<UpdaterStoreLock> device;
  std::unique_ptr<UpdaterStoreLock> port;
};

// False, once the operator is told, when another run holds the device or the serial port
// this run would use.
bool _lock_what_the_run_uses(const std::string& updaterDirectory, const Parameters& parameters,
                             UpdaterDisplayInterface& display, RunLocks& locks) {
  if (parameters.serialNumber != 0 && parameters.commands.IsSet(CMD_GET_BUILD | CMD_UPDATE)) {
    locks.device = std::make_unique<UpdaterStoreLock>(updaterDirectory, parameters.serialNumber);
    if (locks.device->Busy()) {
      display.message(ERROR, "Device %08X is in use by another run of the updater",
                      parameters.serialNumber);
      return false;
    }
  }
  const bool usesBootRom =
      parameters.commands.IsSet(CMD_FINGERPRINT) ||
      (parameters.commands.IsSet(CMD_UPDATE) && parameters.transport == kTransportRecover);
  if (usesBootRom && !parameters.serialPort.empty()) {
    locks.port = UpdaterStoreLock::ForSerialPort(updaterDirectory, parameters.serialPort);
    if (locks.port && locks.port->Busy()) {
      display.message(ERROR, "Serial port %s is in use by another run of the updater",
                      parameters.serialPort.c_str());
      return false;
    }
  }
  return true;
}

// display shows through terminal, which --json turns to stderr.
int _run(CLI_Display& terminal, UpdaterDisplayInterface& display, DocumentOutput& document,
         JsonReport& report, Parameters& parameters, int argc, const char* const* argv) {
  TraceOutput trace;
  const int parsed = _get_params(display, argc, argv, parameters);
  if (parameters.json) {
    terminal.reserve_stdout();
    _interrupts_leave_stdout_alone();
    document.Reserve();
  }
  const Failure unwritable = trace.Direct(parameters.logFileGiven ? parameters.logFileName : "");
  if (parsed != 0) {
    _display_app_version(display);
    _display_copyright(display);
    _display_usage(false, false);
    return 1;
  }
  _display_app_version(display);
  // Before anything else, so that a run whose trace can't be kept does nothing at all.
  if (unwritable.Failed()) {
    display.message(ERROR, "Could not open the log file given with -k");
    ShowCause(display, unwritable);
    return 1;
  }
  if (parameters.versionRequested) return 0;

  if (parameters.commands.IsSet(CMD_HELP) || !parameters.commands.IsSet(kAnyCommand)) {
    _display_copyright(display);
    _display_zp_version(display);
    _display_usage(true, parameters.helpRequested);
    return 0;
  }

  const std::string updaterDirectory = _build_updater_directory();
  const Failure unusable =
      _only_reads(parameters) ? Failure() : _ensure_updater_directory(updaterDirectory);
  if (unusable.Failed()) {
    display.message(ERROR, "Could not find updater directory at %s", updaterDirectory.c_str());
    ShowCause(display, unusable);
    return 1;
  }

  RunLocks locks;
  if (!_lock_what_the_run_uses(updaterDirectory, parameters, display, locks)) return 1;

  Updater updater(parameters.serverURL, updaterDirectory, display);
  HistoryWriter history(display, updaterDirectory, parameters.logMessage,
                        locks.device ? parameters.serialNumber : 0);
  int status = 0;
  if (parameters.commands.IsSet(CMD_FINGERPRINT) &&
      !_run_fingerprint(updater, display, parameters, report, status)) {
    return 1;
  }
  if (parameters.commands.IsSet(CMD_GET_BUILD) &&
      !_run_download(updater, display, parameters, history, report, status)) {
    return 1;
  }
  if (parameters.commands.IsSet(CMD_DISCOVER)) {
    // A download before it is over; recording the routers found takes each device's lock.
    locks.device.reset();
    return _run_discovery(updater, display, parameters, updaterDirectory, report);
  }
  if (parameters.commands.IsSet(CMD_UPDATE)) {
    // -G -U promises exactly the fetched build; any other stored build would be a guess.
    if (parameters.commands.IsSet(CMD_GET_BUILD) && status != 0) {
      display.message(ERROR, "Update not attempted: the download of its build failed");
      return 1;
    }
    return _run_update(updater, display, parameters, history, report);
  }
  if (parameters.commands.IsSet(CMD_BUILD_LIST)) {
    return _run_build_list(updater, display, parameters, report);
  }
  if (parameters.commands.IsSet(CMD_CHECK)) {
    return _run_check(updater, display, parameters, report);
  }
  if (parameters.commands.IsSet(CMD_INFO) && parameters.serialNumber != 0) {
    return _run_info(display, updaterDirectory, parameters.serialNumber, report);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Parameters parameters;
  CLI_Display terminal;
  WatchedDisplay display(terminal);
  JsonReport report;
  DocumentOutput document;
  _install_interrupt_handlers();
  const int status = _run(terminal, display, document, report, parameters, argc, argv);
  if (parameters.json) document.Write(report.Document(status, display.First()));
  _release_params(parameters);
  return status;
}
