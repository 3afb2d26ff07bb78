/*
 * Takes the store-wide discovery turn for TCP/IP runs, tracing while it waits and giving up after
 * `longest`.
 */
#include "DiscoveryTurn.h"

#include "Log.h"
#include "aDiscovery.h"

namespace discovery_turn {

std::unique_ptr<StoreTurn> Take(const std::string& storePath, uint32_t transport,
                                std::chrono::milliseconds longest) {
  if (transport != TCPIP) return nullptr;
  auto turn = std::make_unique<StoreTurn>(
      storePath, "discovery",
      [] { Log::log(DEBUG_Updater, "Discovery: another run is discovering; waiting\n"); }, longest);
  // A turn that gave up is dropped here, so the caller discovers without one.
  if (!turn->GaveUp()) return turn;
  Log::log(DEBUG_Updater,
           "Discovery: another run is still discovering after %lld ms; discovering anyway\n",
           static_cast<long long>(longest.count()));
  return nullptr;
}

}  // namespace discovery_turn
