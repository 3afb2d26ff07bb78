#pragma once

#include <chrono>
#include <functional>
#include <string>

// A run's turn at something runs of the updater must not use at once, shared by every run
// of one store: the lock file ".locks/NAME" below the store root, next to the device locks.
// Unlike a device, whose second run refuses, what is taken in turns is shared by runs that
// have every reason to go on once it is free; so a run waits for its turn.
//
//   router-SERIAL  A router takes one host connection at a time (over TCP/IP a new one drops
//                  the old, over USB one process claims it), so two runs that talk through the
//                  same router, or to the router itself, would cut each other's link.
//   discovery      Every module answers a TCP/IP discovery request on the host's fixed
//                  discovery port, where only one of the runs' sockets gets a given reply, so
//                  runs discovering at once lose each other's modules.
class StoreTurn {
 public:
  // Waits while another run has the turn, for at most `longest`; `waiting` runs once, before
  // the wait, when there is one. A store where no lock can be made gives a turn that holds
  // nothing, as the device locks do.
  StoreTurn(const std::string& storePath, const std::string& name,
            const std::function<void()>& waiting, std::chrono::milliseconds longest);
  ~StoreTurn();
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;

  // Another run had the turn for the whole wait; this one holds nothing.
  bool GaveUp() const { return gaveUp_; }

 private:
  int fd_ = -1;
  bool gaveUp_ = false;
};
