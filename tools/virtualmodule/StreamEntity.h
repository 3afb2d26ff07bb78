#pragma once
#include <chrono>
#include <set>

#include "CommandHandler.h"
#include "StreamSettings.h"

namespace virtualmodule {

constexpr uint8_t kStreamCommand = 0x5D;

namespace streamOption {
constexpr uint8_t enable = 1;  // write: enable; read: is the link streaming
constexpr uint8_t disable = 2;
}  // namespace streamOption

// The stream control entity (index 0) and the samples the module sends on its own: enabled
// streams are sent in rounds, at the rate and with the values of the device's StreamSettings.
class StreamEntity : public CommandHandler {
 public:
  using Clock = std::chrono::steady_clock;

  Outcome handle(ModuleNode& node, const std::vector<uint8_t>& payload) override;
  Outcome tick(ModuleNode& node, Clock::time_point now) override;
  void restart() override;
  // A host that starts the link afresh has forgotten what it subscribed to.
  Outcome linkStarted(ModuleNode& node) override;
  uint8_t entityCount() const override { return 1; }
  ErrorCode checkUEI(uint8_t option, uint8_t index, uint8_t access) const override;

  // Stream keys as the host sent them: module, command, option, index from the top byte down.
  const std::set<uint32_t>& enabled() const { return enabled_; }

 private:
  Outcome round(ModuleNode& node);
  bool covered(uint8_t module, const StreamedValue& value) const;

  std::set<uint32_t> enabled_;
  unsigned rounds_ = 0;
  Clock::time_point nextRound_{};
};

}  // namespace virtualmodule
