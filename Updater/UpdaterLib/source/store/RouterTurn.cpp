#include "RouterTurn.h"

#include <unistd.h>

#include <string>

#include "LockFile.h"
#include "Log.h"
#include "Updater.h"
#include "aSerialNumber.h"

RouterTurn::RouterTurn(const std::string& storePath, uint32_t routerSerialNumber,
                       const std::function<void()>& waiting, std::chrono::seconds longest)
    : fd_(lock_file::Open(storePath,
                          std::string("router-") + aSerialNumber_Text(routerSerialNumber).text)) {
  if (fd_ < 0) return;
  lock_file::Outcome outcome = lock_file::Try(fd_);
  if (outcome == lock_file::Outcome::kBusy) {
    waiting();
    outcome = lock_file::Await(fd_, longest);
  }
  if (outcome == lock_file::Outcome::kTaken) return;
  gaveUp_ = outcome == lock_file::Outcome::kBusy;
  if (!gaveUp_)
    Log::log(DEBUG_Updater, "Router %08X: its lock can't be taken\n", routerSerialNumber);
  close(fd_);
  fd_ = -1;
}

RouterTurn::~RouterTurn() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<RouterTurn> Updater::Take_Router_Turn(uint32_t routerSerialNumber,
                                                      std::chrono::seconds longest) {
  auto turn = std::make_unique<RouterTurn>(
      updaterDirectory, routerSerialNumber,
      [&] {
        display.message(UpdaterDisplayInterface::INFO,
                        "Router %08X is in use by another run of the updater; waiting",
                        routerSerialNumber);
      },
      longest);
  if (!turn->GaveUp()) return turn;
  display.message(UpdaterDisplayInterface::ERROR,
                  "Router %08X is still in use by another run of the updater after %lld s; "
                  "giving up",
                  routerSerialNumber, static_cast<long long>(longest.count()));
  return nullptr;
}
