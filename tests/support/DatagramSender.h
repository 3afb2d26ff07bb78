#pragma once

// A peer on the private network that sends one UDP datagram over and over, as a misbehaving
// module or a stray program would: to a port of this host, from a thread of its own, until it
// has sent it the given number of times or is destroyed. From the given local address, or
// from the one the routing table picks.
//
//   DatagramSender stream("10.77.0.1", 9889, reply, std::chrono::seconds(1), 30);

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DatagramSender {
 public:
  DatagramSender(const std::string& destination, uint16_t port, std::vector<uint8_t> bytes,
                 std::chrono::milliseconds period, int times, const std::string& source = "")
      : bytes_(std::move(bytes)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
    target_.sin_family = AF_INET;
    target_.sin_port = htons(port);
    inet_pton(AF_INET, destination.c_str(), &target_.sin_addr);
    thread_ = std::thread([this, period, times] { run(period, times); });
  }
  ~DatagramSender() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    close(fd_);
  }
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  int sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }

 private:
  void run(std::chrono::milliseconds period, int times) {
    std::unique_lock<std::mutex> hold(mutex_);
    for (int i = 0; i < times && !stop_; ++i) {
      if (sendto(fd_, bytes_.data(), bytes_.size(), 0, reinterpret_cast<const sockaddr*>(&target_),
                 sizeof target_) == ssize_t(bytes_.size()))
        ++sent_;
      stopped_.wait_for(hold, period, [this] { return stop_; });
    }
  }

  std::vector<uint8_t> bytes_;
  int fd_ = -1;
  sockaddr_in target_{};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  int sent_ = 0;
  std::thread thread_;
};
