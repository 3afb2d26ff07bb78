/*
 * Downloads a device's firmware (BIRD) file from the update server into the device's store
 * directory, and lists the builds the server offers. A download pings the server and opens the
 * device's store entry. It then asks for the FW text and current build and checks the chosen build
 * against the server's list unless told to skip that. The base64 answer is fetched on a worker
 * thread while the display spins. The decoded bytes are written under a hidden part name, proven
 * loadable, and only then renamed over the build's file and recorded in the device's settings. Any
 * limit text from a query is shown after that query's own error line.
 */
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "AtomicFile.h"
#include "Failure.h"
#include "InterruptCleanup.h"
#include "Log.h"
#include "ServerURL.h"
#include "UpdateServerRequest.h"
#include "Updater.h"
#include "UpdaterStore.h"
#include "UpdaterText.h"
#include "base64.h"
#include "path.h"

namespace {

// The spinner is redrawn each time the download's future stays unready for this long, so about ten
// times a second.
constexpr auto kSpinnerPeriod = std::chrono::milliseconds(100);
const char* const kSpinnerLabel = "Downloading";

// True when the server's build list for the device names `build`. Each listed key is read by its
// leading decimal digits, and a key without any is traced before the compare.
bool _valid_build(uint32_t serialNumber, uint32_t build, const char* url, std::string& limit) {
  std::map<std::string, std::string> builds;
  if (!UpdateServerRequest::GetBuildList(serialNumber, builds, url, &limit)) return false;
  for (const auto& entry : builds) {
    uint64_t listed = 0;
    if (!updater_text::DecimalPrefix(entry.first, listed))
      Log::log(DEBUG_Updater, "Error: Could not convert %s to int.\n", entry.first.c_str());
    if (static_cast<uint32_t>(listed) == build) return true;
  }
  return false;
}

// What the download thread needs; it touches nothing but the answer text.
struct DownloadJob {
  std::string serverURL;
  // Set once by _download after the answer is written, which is what ends the caller's spinner
  // loop.
  std::promise<bool> done;
  uint32_t serialNumber;
  std::string fw;
  std::string build;
  // Refers to the caller's string. The caller reads it only after join, so until then the worker
  // is its only writer.
  std::string& answer;
  bool no_cal;
  // Also the caller's string. GetBuild writes it through a pointer, and the caller reads it only
  // after the join.
  std::string& limit;
};

// Runs on the worker thread and takes the job by value, so the copied strings live as long as the
// thread. The promise is set after a success, a failure or a caught std::exception alike, so the
// caller's wait ends.
void _download(DownloadJob job) {
  bool fetched = false;
  try {
    fetched = UpdateServerRequest::GetBuild(job.serialNumber, job.fw, job.build, job.answer,
                                            job.serverURL.c_str(), job.no_cal, &job.limit);
  } catch (const std::exception&) {
    // Out of memory for a huge answer: a failed download like any other.
    job.answer.clear();
  }
  job.done.set_value(fetched);
}

// Deleter for the malloc buffer that base64_decode returns.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// The hidden file a download is checked in before it takes its real name: removed on every
// way out but the rename, an interruption included.
class PartialFile {
 public:
  // Remembered before WriteFile creates the file, so an interruption at any later point removes
  // it.
  explicit PartialFile(std::string path) : path_(std::move(path)) {
    interrupt_cleanup::Remember(path_);
  }
  // Removes the file unless Kept was called, whether or not it was ever created. It always takes
  // the path away from the interrupt handler.
  ~PartialFile() {
    if (!kept_) remove(path_.c_str());
    interrupt_cleanup::Forget(path_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Called only after the rename, when the part path names nothing left to remove.
  void Kept() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// The line saying which of the client's own bounds stopped a query, when one did.
void _show_limit(UpdaterDisplayInterface& display, const std::string& limit) {
  if (!limit.empty()) display.message(UpdaterDisplayInterface::ERROR, "%s", limit.c_str());
}

}  // namespace

// Wraps download_firmware in an outcome record. The stored build, 0 on any failure, becomes the
// build after, and the outcome succeeds exactly when it is nonzero.
uint32_t Updater::Download_Firmware(uint32_t serialNumber, const std::string& build, bool override,
                                    bool no_cal) {
  OutcomeScope scope(recorder_, Outcome::Command::Download, serialNumber);
  const uint32_t stored = download_firmware(scope.Record(), serialNumber, build, override, no_cal);
  // A download reads no module: the store alone changed, and then holds the build.
  scope.Record().buildAfter = stored;
  scope.Finish(stored != 0);
  return stored;
}

// Returns the build number stored, or 0 after showing why nothing was. An empty `build` means the
// device's current build as the server reports it.
uint32_t Updater::download_firmware(Outcome& outcome, uint32_t serialNumber,
                                    const std::string& build, bool override, bool no_cal) {
  uint32_t buildNumber = 0;
  if (!build.empty()) {
    uint64_t value = 0;
    // The text must start with digits and fit in 32 bits: "4294967296" parses but is refused.
    if (!updater_text::DecimalPrefix(build, value) || value > UINT32_MAX) {
      display.message(UpdaterDisplayInterface::ERROR, "Build number '%s' must be an number",
                      build.c_str());
      return 0;
    }
    buildNumber = static_cast<uint32_t>(value);
  }
  if (serialNumber == 0) {
    display.message(UpdaterDisplayInterface::ERROR, "Serial Number must be non-zero");
    return 0;
  }
  std::string limit;
  if (!UpdateServerRequest::ping(serverURL.c_str(), &limit)) {
    display.message(UpdaterDisplayInterface::ERROR, "Server request failed for %s",
                    server_url::WithoutCredentials(serverURL).c_str());
    _show_limit(display, limit);
    return 0;
  }

  // Opened only now, so an unreachable server leaves no trace in the store.
  UpdaterStoreItem device;
  try {
    // The store root may have gone since start-up; that is the same failure as below.
    UpdaterStore store(updaterDirectory);
    if (!store.FindDevice(serialNumber, nullptr))
      Log::log(DEBUG_APP, "Could not find device in our update history.\n");
    // The lookup above only feeds the trace; AddDevice is called either way.
    device = store.AddDevice(serialNumber);
  } catch (const std::exception&) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Could not create directory for storing BIRD file");
    return 0;
  }

  // Asked even for a named build: the download needs the FW text.
  std::string currentBuild, fw;
  if (!UpdateServerRequest::QueryBuild(serialNumber, currentBuild, fw, serverURL.c_str(), &limit)) {
    display.message(UpdaterDisplayInterface::ERROR, "No build information for device");
    _show_limit(display, limit);
    return 0;
  }
  // Only when no build was named does the device's current build text decide. BuildNumber reads
  // its number.
  if (buildNumber == 0) updater_text::BuildNumber(currentBuild, buildNumber);

  display.message(UpdaterDisplayInterface::INFO, "Retrieving build %u", buildNumber);
  if (override) {
    display.message(UpdaterDisplayInterface::INFO,
                    "Override specified, skipping validation of build %u", buildNumber);
  } else {
    display.message(UpdaterDisplayInterface::INFO, "Validating build %u with server", buildNumber);
    if (!_valid_build(serialNumber, buildNumber, serverURL.c_str(), limit)) {
      display.message(UpdaterDisplayInterface::ERROR, "No valid build %u", buildNumber);
      _show_limit(display, limit);
      return 0;
    }
    display.message(UpdaterDisplayInterface::INFO, "Build %u is valid", buildNumber);
  }

  std::string answer;
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  // answer and limit go in by reference. The worker writes them while this thread only polls the
  // future, and both are read here only after join.
  std::thread worker(_download, DownloadJob{serverURL, std::move(done), serialNumber, fw,
                                            std::to_string(buildNumber), answer, no_cal, limit});
  display.update_spinner(true, kSpinnerLabel);
  while (result.wait_for(kSpinnerPeriod) != std::future_status::ready)
    display.update_spinner(true, kSpinnerLabel);
  display.update_spinner(false, kSpinnerLabel);
  // get() returns once set_value has run, which is the worker's last step; join then waits for the
  // thread itself to end.
  if (!result.get()) display.message(UpdaterDisplayInterface::ERROR, "Download failed");
  worker.join();
  // Shown whether or not the download failed. Every earlier query that set the limit has already
  // returned, so only GetBuild can have set it.
  _show_limit(display, limit);

  // Text that is not base64 is no more a firmware file than an empty answer.
  size_t length = 0;
  // An empty answer is never decoded, so a zero-length file can't pass as a build.
  std::unique_ptr<unsigned char, Freed> bytes(
      answer.empty() ? nullptr : base64_decode(answer.data(), answer.size(), &length));
  if (!bytes) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to retreive a valid BIRD file");
    return 0;
  }

  // The bytes are proven loadable under a hidden name before they replace the stored file,
  // so the store never records a file that the update could not read.
  std::string time = updater_text::LocalTimeText();
  // A build of 42 is stored as "42.bird", written first as ".42.bird.part" in the same directory.
  std::string fileName = std::to_string(buildNumber) + ".bird";
  std::string partName = "." + fileName + ".part";
  std::string partPath = BuildPath(device.Path(), partName);
  PartialFile part(partPath);
  const Failure written = device.WriteFile(partName, bytes.get(), length);
  // The decoded copy is freed as soon as it is on disk, before ReadBirdFile loads the file again.
  bytes.reset();
  if (written.Failed()) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to write file with %d", written.Code());
    ShowCause(display, written);
    return 0;
  }
  try {
    // Any exception from loading the part file counts as an unusable download; PartialFile removes
    // the file on return.
    device.ReadBirdFile(partName);
  } catch (const std::exception& e) {
    Log::log(DEBUG_Updater, "Downloaded build %u is unusable: %s\n", buildNumber, e.what());
    display.message(UpdaterDisplayInterface::ERROR, "Failed to retreive a valid BIRD file");
    return 0;
  }
  const std::string filePath = BuildPath(device.Path(), fileName);
  // The same build fetched again replaces the file but gives the store nothing it lacked.
  struct stat held;
  // True when stat finds no file of that name, meaning the store gains a build it did not hold.
  const bool gained = stat(filePath.c_str(), &held) != 0;
  // A rename within one directory replaces an older file of the same build in one step.
  if (rename(partPath.c_str(), filePath.c_str()) != 0) {
    const Failure failure = Failure::FromErrno(errno).Within(filePath);
    display.message(UpdaterDisplayInterface::ERROR, "Failed to write file with %d", failure.Code());
    ShowCause(display, failure);
    return 0;
  }
  part.Kept();
  outcome.changed = gained;
  // Makes the rename durable. The part path lies in the same directory as the final file.
  SyncDirectoryOf(partPath);

  // Records the file name and the local time, which was taken before the write began.
  device.Settings().Add("LATEST_DOWNLOAD", fileName);
  device.Settings().Add("LAST_DOWNLOAD_DATE", time);
  device.Settings().Save();
  return buildNumber;
}

// Finds the serial number that belongs to the chip's fingerprint and downloads for it. A build
// text that yields no number, or yields 0, takes the server's recovery build instead. no_cal is
// always false here.
uint32_t Updater::Download_Firmware(const Fingerprint& fingerprint, const std::string& build,
                                    bool override) {
  uint32_t buildNumber = 0;
  updater_text::BuildNumber(build, buildNumber);

  uint32_t serialNumber = 0, serverBuild = 0;
  std::string limit;
  if (!UpdateServerRequest::GetRecoveryInfo(fingerprint.word, serialNumber, serverBuild,
                                            serverURL.c_str(), &limit)) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Failed to retreive recovery information from Halvik update server");
    _show_limit(display, limit);
    return 0;
  }
  if (buildNumber == 0) buildNumber = serverBuild;
  return Download_Firmware(serialNumber, std::to_string(buildNumber), override, false);
}

// The server's builds for the device, empty on failure. *answered, when given, tells a failed
// query from a server that lists no build.
std::map<std::string, std::string> Updater::Get_BuildList(uint32_t serialNumber, bool* answered) {
  std::map<std::string, std::string> builds;
  // Cleared first so that every early return reports a failure.
  if (answered != nullptr) *answered = false;
  std::string limit;
  if (!UpdateServerRequest::ping(serverURL.c_str(), &limit)) {
    display.message(UpdaterDisplayInterface::ERROR, "Server request failed for %s",
                    server_url::WithoutCredentials(serverURL).c_str());
    _show_limit(display, limit);
    return builds;
  }
  if (!UpdateServerRequest::GetBuildList(serialNumber, builds, serverURL.c_str(), &limit)) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to retrieve builds for %08X",
                    serialNumber);
    _show_limit(display, limit);
    return builds;
  }
  if (answered != nullptr) *answered = true;
  return builds;
}
