/*
 * Builds one addressed module as a table of command handlers keyed by a payload's first byte, and
 * passes the module's lifecycle events on to every handler. handle dispatches each request payload
 * to the handler for its first byte. restart and powerCycle clear the route flag and then notify
 * each handler. linkStarted and tick gather what every handler says into one outcome, in ascending
 * order of command byte.
 */
#include "ModuleNode.h"

#include "EchoCommand.h"
#include "FactoryData.h"
#include "LoaderCommand.h"
#include "ModuleQuery.h"
#include "StoreSlots.h"
#include "StreamEntity.h"
#include "SystemEntity.h"
#include "UeiCodec.h"

namespace virtualmodule {

// Every module starts with these seven handlers; a later install for the same byte overwrites the
// entry.
ModuleNode::ModuleNode(DeviceModel device) : device_(std::move(device)) {
  install(kSystemCommand, std::make_unique<SystemEntity>());
  install(kStoreCommand, std::make_unique<StoreSlots>());
  install(kEchoCommand, std::make_unique<EchoCommand>());
  install(kModuleQueryCommand, std::make_unique<ModuleQuery>());
  install(kFactoryCommand, std::make_unique<FactoryData>());
  install(kLoaderCommand, std::make_unique<LoaderCommand>());
  install(kStreamCommand, std::make_unique<StreamEntity>());
}

void ModuleNode::install(uint8_t command, std::unique_ptr<CommandHandler> handler) {
  handlers_[command] = std::move(handler);
}

const CommandHandler* ModuleNode::handler(uint8_t command) const {
  auto found = handlers_.find(command);
  return found == handlers_.end() ? nullptr : found->second.get();
}

CommandHandler* ModuleNode::handler(uint8_t command) {
  // Reuses the const lookup and casts constness away, which is allowed because the map holds the
  // handlers non-const.
  return const_cast<CommandHandler*>(static_cast<const ModuleNode&>(*this).handler(command));
}

Outcome ModuleNode::handle(const std::vector<uint8_t>& payload) {
  // An empty payload has no command byte to dispatch on, so it gets an empty outcome and no reply.
  if (payload.empty()) return {};
  auto found = handlers_.find(payload[0]);
  if (found != handlers_.end()) return found->second->handle(*this, payload);
  // A request for an entity class this module lacks still deserves an answer, so the host
  // learns the difference between "no such entity" and "no such module".
  Outcome outcome;
  // A payload that does not parse as a request leaves the outcome empty, so the host hears
  // nothing.
  if (auto request = parseUeiRequest(payload))
    outcome.replies.push_back(ueiErrorReply(address(), *request, ErrorCode::InvalidEntity));
  return outcome;
}

void ModuleNode::restart() {
  device_.routeToMe = false;
  for (auto& entry : handlers_) entry.second->restart();
}

void ModuleNode::powerCycle() {
  device_.routeToMe = false;
  for (auto& entry : handlers_) entry.second->powerCycle();
}

Outcome ModuleNode::linkStarted() {
  Outcome said;
  for (auto& entry : handlers_) {
    Outcome outcome = entry.second->linkStarted(*this);
    said.replies.insert(said.replies.end(), outcome.replies.begin(), outcome.replies.end());
  }
  return said;
}

Outcome ModuleNode::tick(std::chrono::steady_clock::time_point now) {
  Outcome said;
  for (auto& entry : handlers_) {
    Outcome outcome = entry.second->tick(*this, now);
    said.replies.insert(said.replies.end(), outcome.replies.begin(), outcome.replies.end());
  }
  return said;
}

}  // namespace virtualmodule
