#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// The module side of the pickup measurement: answers every data packet from the host with the
// same packet after a delay long enough for the host's pause after sending to be over, so that
// the host's workers are asleep when the answer arrives. It notes, from the kernel's receive
// stamps, how long after each answer went out the host's next request came in: the time the
// host takes to pick the answer up and send again.
class AnsweringPeer {
 public:
  explicit AnsweringPeer(const std::string& address);
  ~AnsweringPeer();
  AnsweringPeer(const AnsweringPeer&) = delete;
  AnsweringPeer& operator=(const AnsweringPeer&) = delete;

  uint16_t port() const { return port_; }
  // Waits until the host has closed the connection; microseconds, one per answer followed by
  // a request.
  std::vector<double> pickups();

 private:
  void serve();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread server_;
  std::vector<double> pickups_;
};

}  // namespace bench
