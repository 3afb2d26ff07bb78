#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A run's turn at a router. A router takes one host connection at a time (over TCP/IP a new
// one drops the old, over USB one process claims it), so two runs that talk through the same
// router, or to the router itself, would cut each other's link: they take turns instead. The
// turn is the lock file ".locks/router-SERIAL" below the store root, next to the device locks.
// Unlike a device, whose second run refuses, a router is shared by runs on different modules,
// which have every reason to go on once the router is free; so a run waits for its turn.
class RouterTurn {
 public:
  // Long enough for several whole updates through the router before this run.
  static constexpr std::chrono::seconds kLongestWait = std::chrono::minutes(10);

  // Waits while another run has the router, for at most `longest`; `waiting` runs once, before
  // the wait, when there is one. A store where no lock can be made gives a turn that holds
  // nothing, as the device locks do.
  RouterTurn(const std::string& storePath, uint32_t routerSerialNumber,
             const std::function<void()>& waiting, std::chrono::seconds longest);
  ~RouterTurn();
  RouterTurn(const RouterTurn&) = delete;
  RouterTurn& operator=(const RouterTurn&) = delete;

  // Another run had the router for the whole wait; this one holds nothing.
  bool GaveUp() const { return gaveUp_; }

 private:
  int fd_ = -1;
  bool gaveUp_ = false;
};
