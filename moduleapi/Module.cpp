/*
 * Connects a Module's own Link to a device and learns the address the device answers with. Direct
 * connects and reconnects first disconnect a link left in a failed state. After success they query
 * the address and adopt it if it is nonzero and differs. A connect through a link module copies
 * the router's link specifier, sets m_throughRouter and skips the address query. Every other call
 * forwards to the Link.
 */
#include "Module.h"

#include "aTime.h"

namespace Halvik {
namespace Zepric {

namespace {
// Up to four queries, 5 ms apart, as long as the module keeps answering aErrNotReady.
constexpr int kAddressQueries = 4;
constexpr uint32_t kAddressRetryMS = 5;
}  // namespace

Module::Module(uint8_t address, uint8_t model) : Module(address, true, model) {}

Module::Module(uint8_t address, bool automaticNetworking, uint8_t model)
    : m_link(new Link("Link")),
      m_address(address),
      m_automaticNetworking(automaticNetworking),
      m_model(model) {}

Module::~Module() = default;

void Module::queryAddress() {
  if (!m_automaticNetworking) return;
  uint8_t answered = 0;
  for (int attempt = 0; attempt < kAddressQueries; ++attempt) {
    // Any other result ends the retries, errors included. answered then stays 0 unless the call
    // filled it in.
    if (m_link->getModuleAddress(&answered) != aErrNotReady) break;
    aTime_MSSleep(kAddressRetryMS);
  }
  // A zero answer keeps the configured address.
  if (answered != 0 && answered != m_address) m_address = answered;
}

// A link whose stream failed keeps answering aErrConnection however often it is asked;
// only a fresh link can reach a module that has come back.
void Module::dropFailedLink() {
  if (m_link->getLinkID() == 0) return;
  switch (m_link->getStatus()) {
    case aLinkNoStream:
    case aLinkStreamError:
    case aLinkError: m_link->disconnect(); break;
    default: break;
  }
}

aErr Module::connect(linkType type, uint32_t serialNumber) {
  if (serialNumber == 0) return aErrParam;
  return discoverAndConnect(type, serialNumber);
}

aErr Module::discoverAndConnect(linkType type, uint32_t serialNumber) {
  dropFailedLink();
  aErr err = m_link->discoverAndConnect(type, serialNumber, m_model);
  // Only a successful discovery clears the router flag; a failure leaves it as it was.
  if (err == aErrNone) m_throughRouter = false;
  if (err == aErrNone) queryAddress();
  return err;
}

aErr Module::connectFromSpec(const linkSpec& spec) {
  // Both spec-based connects refuse with aErrBusy while connected, instead of reconnecting.
  if (isConnected()) return aErrBusy;
  aErr err = m_link->setLinkSpecifier(spec);
  if (err != aErrNone) return err;
  m_throughRouter = false;
  err = m_link->connect();
  if (err == aErrNone) queryAddress();
  return err;
}

aErr Module::connectThroughLinkModule(Module& router) {
  if (isConnected()) return aErrBusy;
  linkSpec spec;
  aErr err = router.getLinkSpecifier(&spec);
  if (err != aErrNone) return err;
  err = m_link->setLinkSpecifier(spec);
  if (err != aErrNone) return err;
  m_throughRouter = true;
  // The address query is skipped here, so m_address keeps its configured value.
  return m_link->connect();
}

aErr Module::reconnect() {
  dropFailedLink();
  aErr err = m_link->connect();
  if (err == aErrNone) queryAddress();
  return err;
}

aErr Module::disconnect() { return m_link->disconnect(); }

bool Module::isConnected() const { return m_link->isConnected(); }

int32_t Module::getStatus() const { return m_link->getStatus(); }

aErr Module::getLinkSpecifier(linkSpec* spec) const { return m_link->getLinkSpecifier(spec); }

aErr Module::enablePacketLog(const char* path) { return m_link->enablePacketLog(path); }

aErr Module::disablePacketLog() { return m_link->disablePacketLog(); }

}  // namespace Zepric
}  // namespace Halvik
