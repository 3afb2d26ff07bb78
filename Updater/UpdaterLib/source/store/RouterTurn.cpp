/*
 * Takes this run's turn at a router through a StoreTurn on the lock "router-" plus the router's
 * serial text, telling the display once if another run holds it. It returns the turn, or null
 * after reporting that the wait ran out.
 */
#include <string>

#include "StoreTurn.h"
#include "Updater.h"
#include "aSerialNumber.h"

std::unique_ptr<StoreTurn> Updater::Take_Router_Turn(uint32_t routerSerialNumber,
                                                     std::chrono::seconds longest) {
  auto turn = std::make_unique<StoreTurn>(
      updaterDirectory, std::string("router-") + aSerialNumber_Text(routerSerialNumber).text,
      [&] {
        display.message(UpdaterDisplayInterface::INFO,
                        "Router %08X is in use by another run of the updater; waiting",
                        routerSerialNumber);
      },
      longest);
  // A store where no lock could be made still gives a turn here, one that holds nothing and has
  // not given up, so the run goes on.
  if (!turn->GaveUp()) return turn;
  display.message(UpdaterDisplayInterface::ERROR,
                  "Router %08X is still in use by another run of the updater after %lld s; "
                  "giving up",
                  routerSerialNumber, static_cast<long long>(longest.count()));
  return nullptr;
}
