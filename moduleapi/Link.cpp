/*
 * Wraps one transport link: a Link holds a name, a link specification, the link id and the last
 * request sent. connect creates the link from the specification when no id exists yet, then polls
 * its status until it runs or fails. Packet conversations go through sendPacket or sendRequest and
 * then awaitPacket with a filter, after checkTarget confirms the link is up and the address valid.
 * Disconnect and the destructor take the stream filter off before the link is destroyed.
 */
#include "Link.h"

#include <cstring>

#include "LinkImpl.h"
#include "ModuleReply.h"
#include "aPacket.h"
#include "aTime.h"
#include "aTransport.h"

namespace Halvik {
namespace Zepric {

namespace {
constexpr size_t kNameLimit = 1024;
// 200 polls of 10 ms give a starting link about two seconds to reach running.
constexpr int kStartPolls = 200;
constexpr uint32_t kStartPollMS = 10;

bool sEmptyPayload(const aPacket* packet, const void*) { return packet->length == 0; }

struct PacketMatch {
  uint8_t module;
  const uint8_t* bytes;
  uint8_t count;
};

bool sLeadingBytesMatch(const aPacket* packet, const void* reference) {
  const PacketMatch* match = static_cast<const PacketMatch*>(reference);
  return rawReplyMatches(packet, match->module, match->bytes, match->count);
}
}  // namespace

Link::Link(const char* name) : m_impl(new impl) {
  // A null name becomes empty, and at most kNameLimit characters are kept.
  m_impl->name.assign(name ? name : "", 0, kNameLimit);
}

Link::Link(const linkSpec& spec, const char* name) : Link(name) {
  m_impl->spec.reset(new linkSpec(spec));
}

Link::~Link() {
  // Before anything else: the receive thread must be out of this Link's filter and no
  // callback may still run when the state goes.
  m_impl->removeStreamFilter(true);
  // The logger is destroyed before disconnect destroys the link id that its reads use.
  if (m_impl->logger) aLogger_Destroy(&m_impl->logger);
  disconnect();
}

aErr Link::connect() {
  // A link already created is only polled again, so a second connect does not create another.
  if (m_impl->id == 0) {
    if (!m_impl->spec) return aErrConfiguration;
    const aTransport* transport = aTransport_Get(m_impl->spec->type);
    if (transport != nullptr) m_impl->id = transport->createLink(m_impl->spec.get());
    if (m_impl->id == 0) return aErrConnection;
  }
  for (int poll = 0;; ++poll) {
    switch (aLink_GetStatus(m_impl->id)) {
      case aLinkRunning: return aErrNone;
      case aLinkStopping: return aErrBusy;
      case aLinkNoStream:
      case aLinkStreamError:
      case aLinkError: return aErrConnection;
      default: break;  // stopped, starting or syncing: the link may still come up
    }
    // After 201 status checks spread over about 2000 ms the link counts as failed.
    if (poll == kStartPolls) return aErrConnection;
    aTime_MSSleep(kStartPollMS);
  }
}

aErr Link::discoverAndConnect(linkType type, uint32_t serialNumber, uint8_t model) {
  // A nonzero serial number selects by serial; zero selects by model instead.
  linkSpec* found = serialNumber ? aDiscovery_FindModule(type, serialNumber)
                                 : aDiscovery_FindModuleByModel(type, model);
  if (!found) return aErrNotFound;
  m_impl->spec.reset(new linkSpec(*found));
  // The discovered spec is copied before it is destroyed, so the Link owns its own copy.
  aLinkSpec_Destroy(&found);
  return connect();
}

aErr Link::disconnect() {
  // A link shared with other holders lives on, and must not keep calling into this one.
  m_impl->removeStreamFilter(false);
  if (m_impl->id != 0) aLink_Destroy(&m_impl->id);
  // Zeroing the id makes isConnected false and lets a later connect create a new link.
  m_impl->id = 0;
  return aErrNone;
}

aErr Link::reset() {
  // The reset's own result is dropped; the call always reports success.
  aLink_Reset(m_impl->id);
  return aErrNone;
}

bool Link::isConnected() const {
  if (m_impl->id == 0) return false;
  aLinkStatus status = aLink_GetStatus(m_impl->id);
  // A link still starting counts as connected, so callers may send before it runs.
  return status == aLinkRunning || status == aLinkStarting;
}

int32_t Link::getStatus() const {
  return m_impl->id == 0 ? aLinkError : aLink_GetStatus(m_impl->id);
}

aErr Link::getLinkSpecifier(linkSpec* spec) const {
  if (!m_impl->spec) return aErrNotFound;
  if (!spec) return aErrParam;
  *spec = *m_impl->spec;
  return aErrNone;
}

aErr Link::setLinkSpecifier(const linkSpec& spec) {
  // The specification cannot change under a connected link.
  if (isConnected()) return aErrBusy;
  m_impl->spec.reset(new linkSpec(spec));
  return aErrNone;
}

const char* Link::getName() const { return m_impl->name.c_str(); }

aLinkID Link::getLinkID() const { return m_impl->id; }

aErr Link::getModuleAddress(uint8_t* address) {
  if (!address) return aErrParam;
  if (!awaitConnected()) return aErrNotReady;
  aErr err = sendRequest(aLINK_ADDRESS_QUERY, 0, nullptr, REQUEST_REPEATABLE);
  // Only a failure to build the packet ends the call here; other send errors show up as a missing
  // reply.
  if (err == aErrResource) return err;
  aPacket* reply = nullptr;
  if (awaitPacket(sEmptyPayload, nullptr, kReplyTimeoutMS, &reply) != aErrNone) return aErrNotReady;
  *address = reply->address;
  aPacket_Destroy(&reply);
  return aErrNone;
}

aErr Link::checkTarget(uint8_t module) const {
  if (!awaitConnected()) return aErrConnection;
  // Address 0 and odd addresses are rejected, so 3 gives aErrPacket.
  if (module == 0 || (module & 1)) return aErrPacket;
  return aErrNone;
}

aErr Link::sendPacket(uint8_t module, uint8_t command, uint8_t length, const uint8_t* data,
                      REQUEST_KIND kind) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  // The command takes payload[0], so data may fill at most aPACKET_MAX_DATA - 1 bytes.
  if (length > aPACKET_MAX_DATA - 1) return aErrParam;
  if (length > 0 && !data) return aErrParam;
  uint8_t payload[aPACKET_MAX_DATA];
  payload[0] = command;
  if (length) std::memcpy(payload + 1, data, length);
  // The module's reply tells whether it arrived; a failed put shows up as a time-out there.
  err = sendRequest(module, length + 1, payload, kind);
  return err == aErrResource ? err : aErrNone;
}

aErr Link::receivePacket(uint8_t module, const uint8_t* match, uint8_t* length, uint8_t* payload) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  // *length on entry is how many leading bytes of match the reply must carry; on return it is the
  // reply's length, so payload needs room for aPACKET_MAX_DATA bytes.
  if (!length || !payload || (*length && !match) || *length > aPACKET_MAX_DATA) return aErrParam;
  PacketMatch wanted{module, match, *length};
  aPacket* reply = nullptr;
  err = awaitPacket(sLeadingBytesMatch, &wanted, kReplyTimeoutMS, &reply);
  if (err != aErrNone) return err;
  *length = reply->length;
  std::memcpy(payload, reply->data, reply->length);
  aPacket_Destroy(&reply);
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
