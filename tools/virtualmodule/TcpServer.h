#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ModuleCore.h"
#include "SocketHelpers.h"

namespace virtualmodule {

// Carries a module core over TCP: one host connection at a time (a new one replaces the old,
// as a restarted host would expect), bytes handed to the core as they arrive, and the core's
// clock ticking every few milliseconds for its heartbeats.
class TcpServer {
 public:
  // Listens at once (port 0 picks a free port); throws std::runtime_error when it can't.
  TcpServer(ModuleCore& core, const std::string& address, uint16_t port);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  // How long a restarting module takes before it accepts a connection again. Listening stays
  // up, so a host that connects meanwhile waits in the backlog. A module that stays off stops
  // listening: connections are refused.
  void setRestartDelay(std::chrono::milliseconds delay) { restartDelay_ = delay; }

 private:
  class Client;

  void run();
  void accept();
  void receive();
  void closeClient();
  void restartAfterDrop();

  ModuleCore& core_;
  std::string address_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<std::chrono::milliseconds> restartDelay_{std::chrono::milliseconds(100)};
  std::chrono::steady_clock::time_point acceptFrom_{};
  std::unique_ptr<Client> client_;
  WakePipe wake_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace virtualmodule
