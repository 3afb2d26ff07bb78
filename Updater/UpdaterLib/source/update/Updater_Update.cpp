#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "AccessHints.h"
#include "BirdFile.h"
#include "DiscoveryTurn.h"
#include "Failure.h"
#include "ImageFit.h"
#include "Log.h"
#include "Module.h"
#include "ModuleQueries.h"
#include "NetworkScan.h"
#include "RouterRecord.h"
#include "SystemClass.h"
#include "TransferImage.h"
#include "UpdateServerRequest.h"
#include "UpdateVerification.h"
#include "Updater.h"
#include "UpdaterStore.h"
#include "UpdaterText.h"
#include "UpdaterTransfer.h"
#include "aDefs.h"
#include "aSerialNumber.h"
#include "aTime.h"
#include "aTransport.h"

using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;

namespace {

// After the loader stage a module may come back under a new USB device node or TCP/IP
// address; it gets this many chances, a second apart, to be found again.
constexpr int kRediscoveryAttempts = 15;
constexpr uint64_t kRediscoveryPauseMs = 1000;

std::string _image_name(uint32_t build) { return std::to_string(build) + ".bird"; }

// The build an update uses when none was named: the server's current one if it is stored,
// else the last download, else the last transfer; 0 when there is none.
uint32_t _choose_build(UpdaterDisplayInterface& display, const std::string& serverURL,
                       uint32_t serialNumber, UpdaterStoreItem& device) {
  uint32_t build = 0;
  std::string buildText, fw;
  if (UpdateServerRequest::QueryBuild(serialNumber, buildText, fw, serverURL.c_str()) &&
      updater_text::BuildNumber(buildText, build) && build != 0) {
    try {
      device.ReadBirdFile(_image_name(build));
    } catch (const std::exception&) {
      build = 0;
      display.message(UpdaterDisplayInterface::INFO,
                      "New firmware is available.  Updater will proceed if valid firmware is "
                      "found locally.");
    }
  }
  if (build == 0) {
    build = static_cast<uint32_t>(device.Settings().GetInt("LATEST_DOWNLOAD", 0));
    if (build != 0)
      display.message(UpdaterDisplayInterface::INFO, "Updating with the Latest Download");
  }
  if (build == 0) {
    build = static_cast<uint32_t>(device.Settings().GetInt("LATEST_TRANSFER", 0));
    if (build != 0)
      display.message(UpdaterDisplayInterface::INFO, "Updating with the Latest Transfer");
  }
  return build;
}

// Why the image must not go to the connected module: not made for it, or for another model.
Failure _validate_birdfile(UpdaterDisplayInterface& display, const BirdFile& image, Module& module,
                           uint32_t serialNumber) {
  Failure misfit = image_fit::ForDevice(image, serialNumber);
  if (misfit.Failed()) return misfit;

  Log::log(DEBUG_Updater, "UpdateFirmware() Connecting to device\n");
  SystemClass system;
  system.init(&module, 0);
  uint32_t connected = 0;
  const aErr error = system.getSerialNumber(&connected);
  if (error != aErrNone || connected != serialNumber) {
    Log::log(DEBUG_Updater, "Bird serial number and connected device don't match.\n");
    char reason[80];
    if (error != aErrNone) {
      snprintf(reason, sizeof reason, "its serial number can't be read [%d, %s]", error,
               aError_GetErrorText(error));
    } else {
      snprintf(reason, sizeof reason, "it answers with serial number %08X", connected);
    }
    Failure why(error != aErrNone ? error : aErrMode, reason);
    why.Within(std::string("module ") + aSerialNumber_Text(serialNumber).text);
    return why;
  }
  uint8_t model = 0;
  system.getModel(&model);
  const char* name = aDefs_GetModelName(model);
  misfit = image_fit::ForModel(image, name);
  if (misfit.Failed()) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Connected device model and Bird file model do not match [%s]", name);
  }
  return misfit;
}

// A module whose update was cut off once its loader had started still runs that loader, through
// restarts and power cycles, and says so by answering the build query with build 0: it runs no
// firmware build. It takes the firmware stage as it is; it has no use for another loader.
bool _runs_its_loader(Module& module) {
  uint32_t build = 0;
  return _read_build_number(module, build) == aErrNone && build == 0;
}

// Whether the loader the module started can be talked to on the link the update began on. A
// module that answered LOAD before restarting into its loader may still look connected for a
// moment, so its own link counts only once the loader answers on it; a router's link stays up
// through the restart of a module behind it.
bool _loader_reached(Module& target) {
  return target.isConnected() && (target.isReachedThroughRouter() || _runs_its_loader(target));
}

// The build the module runs once the image is in: a file named on the command line says it in
// its descriptor (0 when it has none), a stored image is named by it.
uint32_t _build_to_install(const BirdFile& image, const std::string& birdFile, uint32_t build) {
  return birdFile.empty() ? build : image.GetBuild();
}

// Transports in search order; the next one only when the last did not see the module at all.
aErr _connect_direct(Module& module, uint32_t serialNumber, const std::string& storePath) {
  aErr error = aErrNotFound;
  const aTransport* transport = nullptr;
  for (size_t i = 0; error == aErrNotFound && (transport = aTransport_At(i)) != nullptr; ++i) {
    const std::unique_ptr<StoreTurn> turn = discovery_turn::Take(storePath, transport->type);
    error = module.connect(transport->type, serialNumber);
  }
  return error;
}

// Connects the target through the router, looking for its address on the router's module
// network when the target has none. False, once the operator was told, when the router can't
// be reached or the module is not behind it: nothing was sent to the module then. Otherwise
// error is the target's connection result.
bool _connect_through_router(UpdaterDisplayInterface& display, Module& target,
                             uint32_t serialNumber, uint32_t routerSerialNumber,
                             const std::string& storePath, aErr& error) {
  // The target keeps a use of the router's link; the router object itself is not needed.
  Module router(0, 0);
  if (_connect_direct(router, routerSerialNumber, storePath) != aErrNone) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to connect to link module [%08X]",
                    routerSerialNumber);
    access_hints::UsbModule(routerSerialNumber);
    return false;
  }
  if (target.getModuleAddress() == 0) {
    const uint8_t address = _find_module_address(router, serialNumber);
    if (address == 0) {
      display.message(UpdaterDisplayInterface::ERROR,
                      "Module [%08X] not found behind router [%08X]", serialNumber,
                      routerSerialNumber);
      return false;
    }
    target.setModuleAddress(address);
  }
  error = target.connectThroughLinkModule(router);
  return true;
}

// A module that restarted into its loader is looked for where it was reached before (on USB
// it may take a while to enumerate again, over TCP/IP to answer discovery again); one whose
// link is not known, where a search would look first. It is back once its loader answers: a
// module still restarting may already take a TCP connection and leave it unread.
void _rediscover(Module& target, uint32_t serialNumber, const std::string& storePath) {
  linkSpec spec{};
  target.getLinkSpecifier(&spec);
  const aTransport* reached = aTransport_Get(spec.type);
  const linkType transport = (reached != nullptr ? reached : aTransport_At(0))->type;
  target.disconnect();
  for (int attempt = 0; attempt < kRediscoveryAttempts; ++attempt) {
    {
      const std::unique_ptr<StoreTurn> turn = discovery_turn::Take(storePath, transport);
      target.discoverAndConnect(transport, serialNumber);
    }
    if (_loader_reached(target)) return;
    aTime_MSSleep(kRediscoveryPauseMs);
  }
}

// Records a finished transfer in the device's settings, and the router it went through
// (0: none), creating its store entry when the image came from a file outside the store.
// Throws std::runtime_error saying why it could not.
void _record_transfer(const std::string& updaterDirectory, uint32_t serialNumber,
                      UpdaterStoreItem& device, const std::string& transferred, uint32_t router) {
  if (!device.IsValid()) device = UpdaterStore(updaterDirectory).AddDevice(serialNumber);
  device.Settings().Add("LATEST_TRANSFER", transferred);
  if (router != 0) router_record::Set(device, router);
  device.Settings().Add("LAST_TRANSFER_DATE", updater_text::LocalTimeText());
  int error = 0;
  if (!device.Settings().Save(nullptr, &error)) {
    throw std::runtime_error(device.Settings().FileName() + ": " +
                             (error != 0 ? strerror(error) : "not written"));
  }
}

// A file named on the command line is recorded so that it can be found again from any
// directory; its name is kept as given (links included), only made absolute.
std::string _transferred_file(const std::string& birdFile) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(birdFile, failed);
  return failed ? birdFile : absolute.lexically_normal().string();
}

}  // namespace

bool Updater::Update_Firmware(uint32_t serialNumber, uint32_t build, const std::string& birdFile,
                              uint8_t moduleAddress, uint32_t routerSerialNumber, bool override,
                              UpdateWhen when) {
  OutcomeScope scope(recorder_, Outcome::Command::Update, serialNumber);
  return scope.Finish(update_firmware(scope.Record(), serialNumber, build, birdFile, moduleAddress,
                                      routerSerialNumber, override, when));
}

bool Updater::update_firmware(Outcome& outcome, uint32_t serialNumber, uint32_t build,
                              const std::string& birdFile, uint8_t moduleAddress,
                              uint32_t routerSerialNumber, bool override, UpdateWhen when) {
  if (serialNumber == 0) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Update command must specify the specific device");
    return false;
  }
  UpdaterStoreItem device;
  const uint64_t start = aTime_GetMSTicks();
  try {
    UpdaterStore(updaterDirectory).FindDevice(serialNumber, &device);
  } catch (const std::exception&) {
    // A store that can't be read holds nothing to choose from; a named file still works.
  }

  if (birdFile.empty() && build == 0) {
    build = _choose_build(display, serverURL, serialNumber, device);
    if (build == 0) {
      display.message(UpdaterDisplayInterface::ERROR,
                      "Could not find valid build for this device.");
      return false;
    }
  }

  std::unique_ptr<BirdFile> image =
      load_transfer_image("Updating", birdFile, serialNumber, build, false);
  if (!image) return false;

  if (image->NeedsSerialPatch()) {
    Log::log(DEBUG_Updater, "Setting serial number into firmware... ");
    const Failure unpatched = image_fit::WriteSerialNumber(*image, serialNumber);
    if (unpatched.Failed()) {
      Log::log(DEBUG_Updater, "Error: Unable to modify serial number in bird.\n");
      display.message(UpdaterDisplayInterface::ERROR,
                      "Could not write the serial number into the bird file");
      ShowCause(display, unpatched);
      return false;
    }
    Log::log(DEBUG_Updater, " Serial Number inserted into firmware.\n");
  }

  Module target(moduleAddress, 0);
  aErr error = aErrNone;
  uint32_t router = routerSerialNumber;
  // Held to the end, verification included: the module's reboot is no time for another run to
  // take the link.
  std::unique_ptr<StoreTurn> turn = Take_Router_Turn(router != 0 ? router : serialNumber);
  if (!turn) return false;
  if (router == 0) {
    error = _connect_direct(target, serialNumber, updaterDirectory);
    router = error == aErrNotFound ? router_record::Recorded(device) : 0;
    if (router != 0) {
      display.message(UpdaterDisplayInterface::INFO,
                      "Module [%08X] not found on USB or TCP/IP; trying router [%08X], which "
                      "the store records for it",
                      serialNumber, router);
      // One turn at a time, so that no two runs can each hold one the other waits for.
      turn.reset();
      turn = Take_Router_Turn(router);
      if (!turn) return false;
    }
  }
  if (router != 0 &&
      !_connect_through_router(display, target, serialNumber, router, updaterDirectory, error))
    return false;
  if (error != aErrNone) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to connect to module [%08X]",
                    serialNumber);
    if (router == 0) access_hints::UsbModule(serialNumber);
    if (error == aErrNotFound && router == 0) access_hints::ModuleBehindRouter(serialNumber);
  }
  if (error == aErrNone && !override) {
    const Failure misfit = _validate_birdfile(display, *image, target, serialNumber);
    if (misfit.Failed()) {
      display.message(UpdaterDisplayInterface::ERROR, "Birdfile failed validation");
      ShowCause(display, misfit);
      return false;
    }
  }

  const bool connected = error == aErrNone;
  // One query tells whether the update is needed and whether the module runs its loader (build
  // 0, recorded as none); a module whose build can't be read is updated as if it were not asked.
  uint32_t running = 0;
  const bool runningKnown = connected && _read_build_number(target, running) == aErrNone;
  if (runningKnown) outcome.buildBefore = running;
  if (runningKnown && when == UpdateWhen::IfNeeded && running != 0 &&
      running == _build_to_install(*image, birdFile, build)) {
    display.message(UpdaterDisplayInterface::INFO,
                    "Device %08X already runs build %u: nothing to do", serialNumber, running);
    outcome.buildAfter = running;
    outcome.notNeeded = true;
    return true;
  }
  if (runningKnown && running == 0) {
    display.message(UpdaterDisplayInterface::INFO,
                    "Module [%08X] is running its loader: sending the firmware without the loader",
                    serialNumber);
    _note_module_without_firmware();
  } else if (error == aErrNone) {
    outcome.changed = true;
    error = _transfer_loader(display, target, *image);
    if (error == aErrNone && !_loader_reached(target))
      _rediscover(target, serialNumber, updaterDirectory);
  }
  if (error == aErrNone) {
    outcome.changed = true;
    error = _transfer_firmware(display, target, *image);
  }
  if (connected && error != aErrNone) {
    // The stages report only to the trace; the operator must not take the run for a success.
    display.message(UpdaterDisplayInterface::ERROR, "Update failed [%d, %s]", error,
                    aError_GetErrorText(error));
  }
  if (error == aErrNone) {
    try {
      _record_transfer(updaterDirectory, serialNumber, device,
                       birdFile.empty() ? _image_name(build) : _transferred_file(birdFile), router);
    } catch (const std::exception& e) {
      // The firmware went in, so the status does not change; but a later update that
      // chooses by this record would choose from stale data, which the operator must know.
      display.message(UpdaterDisplayInterface::ERROR,
                      "Could not record the transfer in the store: %s", e.what());
      // A store directory that can't be made names only an error number; its cause says why.
      if (const auto* failed = dynamic_cast<const FailureError*>(&e))
        ShowCause(display, failed->Cause());
    }
  }
  // The record above stays whatever this finds: the firmware was sent either way.
  outcome.verified =
      error == aErrNone && _verify_update(display, target, *image, serialNumber, router,
                                          kVerifyWaitMS, &outcome.buildAfter);
  // A module nothing was sent to still runs what it ran.
  if (!outcome.changed) outcome.buildAfter = outcome.buildBefore;

  Log::log(DEBUG_Updater, "Updating device firmware: \n");
  display.message(UpdaterDisplayInterface::INFO, "Update time: %.4f sec",
                  static_cast<double>(aTime_GetMSTicks() - start) / 1000.0);
  return outcome.verified;
}

std::unique_ptr<BirdFile> Updater::load_bird(const char* action, const std::string& birdFile,
                                             uint32_t serialNumber, uint32_t build,
                                             bool downloadIfMissing) {
  if (!birdFile.empty()) {
    display.message(UpdaterDisplayInterface::INFO, "%s from Birdfile: %s", action,
                    birdFile.c_str());
    return transfer_image::LoadFile(birdFile);
  }
  UpdaterStoreItem device = UpdaterStore(updaterDirectory).AddDevice(serialNumber);
  display.message(UpdaterDisplayInterface::INFO, "%s firmware with build: %u", action, build);
  std::unique_ptr<BirdFile> image;
  try {
    image = std::make_unique<BirdFile>(device.ReadBirdFile(_image_name(build)));
  } catch (const FailureError& failed) {
    if (!downloadIfMissing) throw FailureError("Error reading birdfile", failed.Cause());
  }
  if (!image) {
    display.message(UpdaterDisplayInterface::INFO, "Downloading firmware build %u", build);
    Download_Firmware(serialNumber, std::to_string(build), false, false);
    image = std::make_unique<BirdFile>(device.ReadBirdFile(_image_name(build)));
  }
  transfer_image::CheckBlocks(*image);
  return image;
}

std::unique_ptr<BirdFile> Updater::load_transfer_image(const char* action,
                                                       const std::string& birdFile,
                                                       uint32_t serialNumber, uint32_t build,
                                                       bool downloadIfMissing) {
  transfer_image::LoadFault fault;
  std::unique_ptr<BirdFile> image = transfer_image::TryLoad(
      display, [&] { return load_bird(action, birdFile, serialNumber, build, downloadIfMissing); },
      fault);
  if (image) return image;
  display.message(UpdaterDisplayInterface::ERROR, "Failed to load bird file");
  ShowCause(display, fault.cause);
  return nullptr;
}
