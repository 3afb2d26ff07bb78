#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "StoreTurn.h"

// Runs of the updater take turns at TCP/IP discovery (see StoreTurn), each holding the turn
// only while it sends a request and collects the replies. USB needs no turn: every run
// enumerates the bus for itself.
namespace discovery_turn {

// A discovery takes moments; a run that waits longer than this for one is better off
// discovering alongside the other run, as runs did before they took turns.
constexpr std::chrono::seconds kLongestWait(60);

// This run's turn at discovery on that transport, held while the result lives; the wait says
// nothing to the operator, as it is short, only to the trace. Null for USB, and when another
// run held the turn for the whole wait: the trace says the discovery goes on without it.
std::unique_ptr<StoreTurn> Take(const std::string& storePath, uint32_t transport,
                                std::chrono::milliseconds longest = kLongestWait);

}  // namespace discovery_turn
