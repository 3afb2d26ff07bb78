#pragma once

#include <chrono>
#include <thread>

// Polls a condition that another thread (or process) makes true, up to a bound; for states
// that have no event of their own to wait on, such as a link's status.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
