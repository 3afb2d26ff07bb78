#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ImageCheck.h"
#include "Outcome.h"
#include "OutcomeRecorder.h"
#include "StoreTurn.h"
#include "UpdaterDisplayInterface.h"
#include "aDiscovery.h"
#include "aError.h"

class BirdFile;
class BootRomChip;
class Failure;

// One discovered module. It is a link specifier first (type, serial number, module and
// router address, router serial number, model, IP address, port: exactly how the module was
// reached), so it can be handed to anything that connects from a specifier.
struct DeviceInfo : linkSpec {
  DeviceInfo() : linkSpec{} {}
  explicit DeviceInfo(const linkSpec& spec) : linkSpec(spec) {}

  uint32_t buildNumber = 0;  // 0 when it can't be read
  uint8_t major = 0;
  uint8_t minor = 0;
  uint32_t patch = 0;
  std::string modelName;
  aErr error = aErrNone;  // of the connection or of a failed read
};

// The four words that identify one chip, word 0 first.
struct Fingerprint {
  uint32_t word[4] = {0, 0, 0, 0};
};

// The updater core: one per run, holding the update server's base URL, the per-user store
// root and the display every operation reports to. Operations answer booleans, build
// numbers (0 = none) or lists; they report to the operator only through the display.
//
// Each group of operations lives in its own source file:
//   Updater_Discovery.cpp  Discover_Devices, Discover_ZPNetwork_Devices
//   Updater_Builds.cpp     Download_Firmware (both forms), Get_BuildList
//   Updater_Update.cpp     Update_Firmware, load_bird, load_transfer_image
//   Updater_Recovery.cpp   Recover_Firmware, Get_Fingerprint
//   RouterRecord.cpp       Record_Routers
//   RouterTurn.cpp         Take_Router_Turn
//   Updater_Check.cpp      Check_BirdFile
class Updater {
  // First, so that it stands before the display reference that is bound to it.
  OutcomeRecorder recorder_;

 public:
  Updater(const std::string& serverURL, const std::string& updaterDirectory,
          UpdaterDisplayInterface& display);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // transport 1 or 2 searches that transport; 0 searches USB, then TCP/IP.
  std::vector<DeviceInfo> Discover_Devices(uint32_t transport);
  // The modules behind a router; transport 0 finds the router's transport first.
  std::vector<DeviceInfo> Discover_ZPNetwork_Devices(uint32_t routerSerialNumber,
                                                     uint32_t transport);

  // Records in the store, for each module of the list reached through a router, that router,
  // so that a later update finds the module without being told (see Update_Firmware). Tells
  // the operator about a record that could not be written.
  void Record_Routers(const std::vector<DeviceInfo>& devices);

  // Long enough for several whole updates through the router before this run.
  static constexpr std::chrono::seconds kLongestRouterWait = std::chrono::minutes(10);

  // This run's turn at a router (see StoreTurn), which it holds while the result lives: it
  // waits while another run has it, telling the operator so once, for at most `longest`. Null,
  // once the operator was told, when it gave up.
  std::unique_ptr<StoreTurn> Take_Router_Turn(uint32_t routerSerialNumber,
                                              std::chrono::seconds longest = kLongestRouterWait);

  // Whether an update goes ahead when the module already runs the build it would install.
  enum class UpdateWhen { Always, IfNeeded };

  // True when the new firmware was transferred and the module rebooted and verified. build 0
  // lets the updater choose; an empty birdFile uses the store. routerSerialNumber 0 connects
  // directly, and when the module is not found there, through the router the store records
  // for it. Through a router, moduleAddress 0 looks for the module on the router's module
  // network; the router is recorded in the store after a successful update. With IfNeeded, a
  // module that already runs the image's build is sent nothing and the update is true; one
  // running its loader (build 0), or whose build can't be read, is updated. The update holds
  // its turn at the router it goes through, or at the module itself when it goes directly (the
  // module may route for other runs).
  bool Update_Firmware(uint32_t serialNumber, uint32_t build, const std::string& birdFile,
                       uint8_t moduleAddress, uint32_t routerSerialNumber, bool override,
                       UpdateWhen when = UpdateWhen::Always);
  // The image to transfer: birdFile when given, else build BUILD.bird of the device's store
  // (downloaded first when missing and downloadIfMissing). action is the word shown in the
  // messages ("Updating", "Recovering"). Throws FailureError, naming the file and why, when it
  // can't be read, and transfer_image::Refused, naming the fault, when it must not be sent.
  std::unique_ptr<BirdFile> load_bird(const char* action, const std::string& birdFile,
                                      uint32_t serialNumber, uint32_t build,
                                      bool downloadIfMissing);
  // load_bird for an image about to be sent: null, once the operator was told why (the file
  // and its fault when the image was refused, then "Failed to load bird file" and its cause),
  // when it can't be.
  std::unique_ptr<BirdFile> load_transfer_image(const char* action, const std::string& birdFile,
                                                uint32_t serialNumber, uint32_t build,
                                                bool downloadIfMissing);

  // The build number downloaded into the store, 0 on failure. build is decimal text, empty
  // for the server's current build.
  uint32_t Download_Firmware(uint32_t serialNumber, const std::string& build, bool override,
                             bool no_cal);
  // As above for the device the server associates with a chip fingerprint.
  uint32_t Download_Firmware(const Fingerprint& fingerprint, const std::string& build,
                             bool override);
  // Build number text to version text; empty when the server can't be asked. answered, when
  // given, tells a good answer (perhaps an empty list) from a request that failed.
  std::map<std::string, std::string> Get_BuildList(uint32_t serialNumber, bool* answered = nullptr);

  // True when the chip answered; chooses the boot ROM family a recovery goes on with and sets
  // chipType. A boot ROM on a serial line is looked for at baudRate and, where it does not
  // answer, at the rate a recovery reads fingerprints at, which a chip that an earlier recovery
  // left synchronised may still listen at. Otherwise why, when given, receives what was found at
  // the port: what stands there when it is no serial line, else the step at which each boot ROM
  // family tried failed.
  bool Get_Fingerprint(Fingerprint& fingerprint, const std::string& serialPort,
                       uint32_t serialNumber, const std::string& birdFile, uint32_t baudRate,
                       bool reset, Failure* why = nullptr);
  // build 0 lets the server decide; override is accepted but not used.
  bool Recover_Firmware(const std::string& serialPort, uint32_t build, uint32_t baudRate,
                        uint32_t serialNumber, const std::string& birdFile, bool override);

  // What a look at birdFile finds, and whether Update_Firmware would take it for the device
  // (serialNumber 0: for any device), judged by the model the store knows for it when it knows
  // one. Reads the file and the store only; needs no module and no server.
  ImageCheck Check_BirdFile(const std::string& birdFile, uint32_t serialNumber);

  // What the last update, recovery or download that returned came to (a download a recovery
  // made for itself is part of the recovery).
  const Outcome& LastOutcome() const { return recorder_.Last(); }

  const std::string serverURL;
  const std::string updaterDirectory;
  // Every report of the core goes through recorder_ to the display given, which is not owned
  // and outlives the Updater.
  UpdaterDisplayInterface& display;
  uint8_t chipType = 0;  // of the last fingerprint read: 0 unknown, 1 i.MX RT, 2 LPC

 private:
  bool update_firmware(Outcome& outcome, uint32_t serialNumber, uint32_t build,
                       const std::string& birdFile, uint8_t moduleAddress,
                       uint32_t routerSerialNumber, bool override, UpdateWhen when);
  uint32_t download_firmware(Outcome& outcome, uint32_t serialNumber, const std::string& build,
                             bool override, bool no_cal);
  bool recover_firmware(Outcome& outcome, const std::string& serialPort, uint32_t build,
                        uint32_t baudRate, uint32_t serialNumber, const std::string& birdFile);
  // Get_Fingerprint looking for a boot ROM on a serial line at each of rates in turn.
  bool read_fingerprint(Fingerprint& fingerprint, const std::string& serialPort,
                        uint32_t serialNumber, const std::string& birdFile,
                        const std::vector<uint32_t>& rates, bool reset, Failure* why);

  // Every boot ROM family, in the order a fingerprint read tries them.
  const std::vector<std::unique_ptr<BootRomChip>> chips_;
  BootRomChip* chip_ = nullptr;  // of chips_: the family the last fingerprint read tried last
};
