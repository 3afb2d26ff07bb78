#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "aDiscovery.h"
#include "aError.h"
#include "aLink.h"
#include "uei.h"

namespace Halvik {
namespace Zepric {

// One connection to a module (or to a router and the modules behind it), carried by one use
// of a link of the link engine. Every operation answers an aErr and none throws.
//
// Sends and receives first check that the link is connected (aErrConnection) and that the
// module address is even and non-zero (aErrPacket). Replies are awaited up to 1000 ms.
class Link {
 public:
  explicit Link(const char* name);
  Link(const linkSpec& spec, const char* name);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  aErr connect();
  // With a serial number, the module that has it; without, the first module of the model
  // (any model for 0).
  aErr discoverAndConnect(linkType type, uint32_t serialNumber, uint8_t model);
  aErr disconnect();
  aErr reset();
  bool isConnected() const;
  int32_t getStatus() const;
  aErr getLinkSpecifier(linkSpec* spec) const;
  aErr setLinkSpecifier(const linkSpec& spec);
  const char* getName() const;
  aLinkID getLinkID() const;

  // Asks which module answers at the far end.
  aErr getModuleAddress(uint8_t* address);

  aErr sendUEI(const uei& record);
  aErr sendUEI(const uei& record, uint8_t subindex);
  // Matching uses the record's module, command, option and specifier; the reply's value,
  // or the error bit and code of an error reply, is written into the record.
  aErr receiveUEI(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier, uei* record);
  aErr receiveUEI(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier, uei* record,
                  aPacketFilter filter);
  aErr dropMatchingUEIPackets(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier);

  // Whether the module may carry out a request twice. A link that meets garbage from the
  // module throws bytes away until it is back in step; a reply that may have been among them
  // makes the receive wait for the link and send a repeatable request again. A request that
  // must not be carried out twice (one that appends data, or moves on in a transfer) is not
  // repeated, and its caller sees the reply missing.
  enum REQUEST_KIND { REQUEST_REPEATABLE, REQUEST_ONCE };

  // One UEI value read from each of many modules behind this link, several reads waiting
  // for their replies at once (a scan of a router's module network). The requests go out in
  // the order of `modules` (each module once), each as soon as the send thread has taken the
  // one before, so that the wire keeps its spacing; at most `window` (at least 1) wait for
  // their replies at a time, each up to the reply time-out from its own sending. Replies are
  // matched to their reads by module address, and a read whose reply may have been lost to
  // a link out of step is sent again, as in every conversation. answered(module, err, value)
  // runs on the calling thread once for each module, as its read ends (not in the order
  // asked): aErrNone and the value, the code of an error reply, or aErrTimeout. A reply that
  // comes after its read has ended is thrown away. false from answered ends the reads at once;
  // the replies of those still waiting are not waited for. aErrParam for a window of 0 or a
  // module address that is odd or 0 (nothing sent); aErrConnection on a link that is not
  // connected.
  using readAnswer = std::function<bool(uint8_t module, aErr err, uint32_t value)>;
  aErr readUEIEach(const std::vector<uint8_t>& modules, uint8_t command, uint8_t option,
                   uint8_t index, size_t window, const readAnswer& answered);

  // A command byte and up to 27 data bytes.
  aErr sendPacket(uint8_t module, uint8_t command, uint8_t length, const uint8_t* data,
                  REQUEST_KIND kind = REQUEST_REPEATABLE);
  // Waits for the first packet whose payload begins with the *length bytes of match.
  // On success *length is the reply's payload length and payload (room for 28 bytes)
  // holds the whole payload, command byte included.
  aErr receivePacket(uint8_t module, const uint8_t* match, uint8_t* length, uint8_t* payload);

  aErr loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data,
                     size_t length);
  aErr unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer,
                       size_t capacity, size_t* length);
  aErr storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, size_t* size);
  aErr storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, size_t* capacity);

  aErr getFactoryData(uint8_t module, uint8_t control, uint8_t* buffer, size_t capacity,
                      size_t* length);
  aErr setFactoryData(uint8_t module, uint8_t control, const uint8_t* data, size_t length);

  aErr enablePacketLog(const char* path);
  aErr disablePacketLog();

  // ---- Streaming: modules that send chosen option values on their own, as samples.
  //
  // A stream key packs (subindex, module, command, option, index) into bits 39..0; in a
  // subscription 255 in any field but the module's matches every value.
  enum STREAM_KEY {
    STREAM_KEY_MODULE_ADDRESS = 0,
    STREAM_KEY_CMD = 1,
    STREAM_KEY_OPTION = 2,
    STREAM_KEY_INDEX = 3,
    STREAM_KEY_SUBINDEX = 4,
  };
  // Payload byte 3 of a stream packet: the width of its value, with or without a subindex.
  // Bytes values span several packets and carry no sample.
  enum STREAM_PACKET {
    STREAM_PACKET_UNKNOWN = 0,
    STREAM_PACKET_U8 = 1,
    STREAM_PACKET_U16 = 2,
    STREAM_PACKET_U32 = 3,
    STREAM_PACKET_BYTES = 4,
    STREAM_PACKET_SUBINDEX_U8 = 5,
    STREAM_PACKET_SUBINDEX_U16 = 6,
    STREAM_PACKET_SUBINDEX_U32 = 7,
  };
  static constexpr uint8_t STREAM_WILDCARD = 0xFF;

  // Runs on the link's callback thread, with no lock held, for every stream packet that
  // matches a subscription. The packet is a copy that lives until the call returns.
  using streamCallback = std::function<aErr(const aPacket* packet, void* reference)>;

  static uint64_t createStreamKey(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                                  uint8_t subindex);
  // 0 for an element number outside STREAM_KEY.
  static uint8_t getStreamKeyElement(uint64_t key, int element);
  // Mask i (0 to 14) sets to 255 the fields whose bits are set in i + 1: bit 0 the index,
  // bit 1 the option, bit 2 the command, bit 3 the subindex. 0 for any other i.
  static uint64_t _getGenericStreamKeyMask(int i);
  static void getTimestampParts(uint64_t timestamp, uint32_t* high, uint32_t* low);

  // Subscribes (or with enable false unsubscribes every subscription matching the fields)
  // and asks the module to start (or stop) streaming. A subscription the module refuses or
  // doesn't answer leaves nothing behind and its callback never runs. aErrParam for an odd
  // module address.
  aErr registerStreamCallback(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                              bool enable, streamCallback callback, void* reference);
  aErr enableStream(uint8_t module, uint8_t command, uint8_t option, uint8_t index, bool enable);
  aErr isLinkStreaming(uint8_t module, bool* streaming);

  // Newest value of the exact key: aErrNone the first time after it arrived, then
  // aErrStreamStale with the same value; aErrNotFound for a key never seen.
  aErr getStreamValue(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                      uint8_t subindex, uint32_t* value);
  // Every (key, value) of a streamed value that matches the fields (255: any); the
  // subscriptions themselves are left out.
  aErr getStreamStatus(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                       uint8_t subindex, std::map<uint64_t, uint32_t>* status);
  // Keys of the table whose fields each equal the argument or the argument is 255. Without
  // lock the caller must hold the stream table's lock already.
  std::vector<uint64_t> filterActiveStreamKeys(uint8_t module, uint8_t command, uint8_t option,
                                               uint8_t index, uint8_t subindex, bool lock);

  static bool isStreamPacket(const aPacket* packet);
  static bool isStreamSample(const aPacket* packet);
  // aErrPacket when the packet is no stream packet.
  static aErr getStreamPacketType(const aPacket* packet, STREAM_PACKET* type);
  static bool isSubindexType(STREAM_PACKET type);
  // aErrPacket for no stream packet or a sample of the wrong length, aErrSize for a bytes
  // value; otherwise stores whichever of the three are asked for (subindex 0 without one).
  static aErr getStreamSample(const aPacket* packet, uint64_t* timestamp, uint32_t* value,
                              uint8_t* subindex);

  struct impl;

 private:
  // Connected, once a link that is getting back in step with the module has done so (or
  // the wait for it has run out).
  bool awaitConnected() const;
  aErr checkTarget(uint8_t module) const;
  // Queues the request and keeps it for awaitPacket; the put's result.
  aErr sendRequest(uint8_t module, uint8_t length, const uint8_t* payload, REQUEST_KIND kind);
  aErr sendUEIRequest(const uei& record, const uint8_t* subindex);
  // The receive of every conversation: the first packet the filter takes within msTimeout,
  // repeating the request when the link fell out of step before its reply came.
  aErr awaitPacket(aPacketFilter filter, const void* reference, uint32_t msTimeout,
                   aPacket** packet);
  aErr openStoreSlot(uint8_t module, uint8_t subCommand, uint8_t store, uint8_t slot,
                     uint8_t* handle);
  aErr closeStoreSlot(uint8_t module, uint8_t handle);
  aErr storeSlotValue(uint8_t module, uint8_t subCommand, uint8_t store, uint8_t slot,
                      size_t* value);
  aErr endFactoryTransfer(uint8_t module, uint16_t count);
  aErr requestStream(uint8_t module, uint64_t key, bool enable);
  static bool linkStreamFilter(const aPacket* packet, const void* reference);

  std::unique_ptr<impl> m_impl;
};

}  // namespace Zepric
}  // namespace Halvik
