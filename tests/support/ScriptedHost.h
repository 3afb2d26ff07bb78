#pragma once

// A host for the virtual module's core, written from the wire rules alone (no host library):
// it feeds the core bytes on a clock the test moves by hand and collects what comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "ModuleCore.h"

class ScriptedHost : public virtualmodule::HostSink {
 public:
  using Bytes = std::vector<uint8_t>;
  using Clock = virtualmodule::ModuleCore::Clock;

  explicit ScriptedHost(virtualmodule::ModuleCore& core) : core_(core) { core_.attach(*this); }
  ~ScriptedHost() override { core_.detach(); }

  void toHost(const Bytes& bytes) override {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
  }
  void dropLink() override { ++drops_; }
  // A restart drops the link too, and counts as a drop.
  void restartLink(bool comesBack) override {
    ++drops_;
    ++restarts_;
    cameBack_ = comesBack;
  }

  // Connects again after the module dropped the link.
  void reattach() { core_.attach(*this); }
  void send(const Bytes& bytes) { core_.fromHost(bytes.data(), bytes.size(), now_); }
  void startLink() { send({0xAF, 1, 1}); }
  void wait(std::chrono::milliseconds time) {
    now_ += time;
    core_.tick(now_);
  }

  // Everything the module wrote since the last call.
  Bytes takeBytes() { return std::exchange(received_, {}); }
  // The same, cut into packets; fails the test on bytes that don't frame.
  std::vector<Bytes> takePackets() {
    std::vector<Bytes> packets;
    Bytes bytes = takeBytes();
    for (size_t i = 0; i < bytes.size();) {
      const size_t length = bytes[i + 1];
      EXPECT_LE(i + 2 + length, bytes.size()) << "truncated packet";
      packets.emplace_back(bytes.begin() + i,
                           bytes.begin() + std::min(bytes.size(), i + 2 + length));
      i += 2 + length;
    }
    return packets;
  }
  // Sends one packet and expects exactly one packet back.
  Bytes ask(const Bytes& packet) {
    send(packet);
    auto replies = takePackets();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Bytes{} : replies[0];
  }
  int drops() const { return drops_; }
  int restarts() const { return restarts_; }
  // Whether the module said it comes back from its last restart.
  bool cameBack() const { return cameBack_; }

 private:
  virtualmodule::ModuleCore& core_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  Bytes received_;
  int drops_ = 0;
  int restarts_ = 0;
  bool cameBack_ = true;
};
