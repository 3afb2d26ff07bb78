/*
 * Appends each acting outcome to its device's history file in the updater directory. When the run
 * does not already hold that device's store lock, Record takes it for the length of the call. A
 * busy lock or a failed append is reported at ERROR level and changes nothing else.
 */
#include "History.h"

#include <ctime>
#include <memory>
#include <utility>

#include "DeviceHistory.h"
#include "StoredDevice.h"
#include "UpdaterStoreLock.h"
#include "aSerialNumber.h"
#include "path.h"

HistoryWriter::HistoryWriter(UpdaterDisplayInterface& display, std::string updaterDirectory,
                             std::string message, uint32_t lockedSerialNumber)
    : display_(display),
      updaterDirectory_(std::move(updaterDirectory)),
      message_(std::move(message)),
      lockedSerialNumber_(lockedSerialNumber) {}

void HistoryWriter::Record(const Outcome& outcome) {
  // An outcome with no command, or with serial number 0, writes nothing.
  if (outcome.command == Outcome::Command::None || outcome.serialNumber == 0) return;
  Failure failure;
  // A recovery learns its device only as it goes, so its lock is taken here.
  std::unique_ptr<UpdaterStoreLock> lock;
  // The lock object is owned by the unique_ptr, so it lives until Record returns.
  if (outcome.serialNumber != lockedSerialNumber_)
    lock = std::make_unique<UpdaterStoreLock>(updaterDirectory_, outcome.serialNumber);
  // A busy device gets no append. The failure names the history file's path, made from the
  // directory, the serial number's text and the history file name.
  if (lock && lock->Busy()) {
    failure =
        Failure(aErrBusy, "the device is in use by another run of the updater")
            .Within(BuildPath(updaterDirectory_, aSerialNumber_Text(outcome.serialNumber).text,
                              stored_device::kHistoryFile));
  } else {
    // The entry is stamped with the current wall-clock time.
    failure = device_history::Append(updaterDirectory_, outcome, message_, time(nullptr));
  }
  if (failure.Failed()) {
    display_.message(UpdaterDisplayInterface::ERROR, "Could not write the device history: %s",
                     failure.Text().c_str());
  }
}
