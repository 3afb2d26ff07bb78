/*
 * Moves data into and out of a module's store slots with command 4. Capacity and size queries name
 * a store and slot and read back a 16-bit value; a load or unload opens the slot for a handle,
 * moves the data in packets that name the handle, and closes it whether or not the transfer
 * succeeded. sStoreReplyFilter ties each reply to its module, sub-command and store or handle, and
 * also to the slot for the sub-commands that name one.
 */
#include <algorithm>
#include <cstring>

#include "Link.h"
#include "LinkImpl.h"
#include "aPacket.h"
#include "aUEI.h"

namespace Halvik {
namespace Zepric {

namespace {
constexpr uint8_t kCmdStore = 4;
constexpr uint8_t kSubCapacity = 1;
constexpr uint8_t kSubSize = 2;
constexpr uint8_t kSubOpenRead = 3;
constexpr uint8_t kSubOpenWrite = 4;
constexpr uint8_t kSubRead = 6;
constexpr uint8_t kSubWrite = 7;
constexpr uint8_t kSubClose = 8;
constexpr uint8_t kErrorBit = 0x80;
// An open that fails for any reason leaves this as the handle.
constexpr uint8_t kNoHandle = 255;
// Example: 60 bytes load as chunks of 25, 25 and 10.
constexpr size_t kChunk = 25;
// Opens wait three seconds for their reply, longer than kReplyTimeoutMS.
constexpr uint32_t kOpenTimeoutMS = 3000;

// Sub-commands up to the opens name a store and slot; the later ones name a handle. Behind a
// router another module may answer a store request of its own with the same bytes.
struct StoreReply {
  uint8_t module;
  uint8_t subCommand;
  uint8_t store;  // or the handle
  uint8_t slot;
};

// Sub-commands 1 to 4 carry a store and slot; 6, 7 and 8 carry a handle in the store byte.
bool sBySlot(uint8_t subCommand) { return subCommand <= kSubOpenWrite; }

bool sStoreReplyFilter(const aPacket* packet, const void* reference) {
  const StoreReply* wanted = static_cast<const StoreReply*>(reference);
  if (packet->address != wanted->module || packet->length < 3 || packet->data[0] != kCmdStore)
    return false;
  // The error bit is masked so that error replies match too.
  if ((packet->data[1] & ~kErrorBit) != wanted->subCommand) return false;
  if (packet->data[2] != wanted->store) return false;
  return !sBySlot(wanted->subCommand) || (packet->length >= 4 && packet->data[3] == wanted->slot);
}

bool sIsError(const aPacket* reply) { return (reply->data[1] & kErrorBit) != 0; }

// The code an error reply carries; one cut short is still an error.
aErr sErrorCode(const aPacket* reply) {
  // The code follows the slot byte or the handle byte: a close error {4, 0x88, handle, code} is
  // read at index 3.
  uint8_t at = sBySlot(reply->data[1] & ~kErrorBit) ? 4 : 3;
  return reply->length > at ? static_cast<aErr>(reply->data[at]) : aErrUnknown;
}

uint8_t sSum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  // The sum wraps at 8 bits: 200 + 100 gives 44.
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}
}  // namespace

aErr Link::storeSlotValue(uint8_t module, uint8_t subCommand, uint8_t store, uint8_t slot,
                          size_t* value) {
  if (!awaitConnected()) return aErrConnection;
  if (!value) return aErrParam;
  const uint8_t request[] = {subCommand, store, slot};
  aErr err = sendPacket(module, kCmdStore, sizeof request, request);
  if (err != aErrNone) return err;
  StoreReply wanted{module, subCommand, store, slot};
  aPacket* reply = nullptr;
  err = awaitPacket(sStoreReplyFilter, &wanted, kReplyTimeoutMS, &reply);
  if (err != aErrNone) return err;
  if (sIsError(reply))
    err = sErrorCode(reply);
  else if (reply->length == 6)
    *value = aUEI_RetrieveShort(reply->data + 4);
  else
    err = aErrUnknown;
  aPacket_Destroy(&reply);
  return err;
}

aErr Link::storeSlotCapacity(uint8_t module, uint8_t store, uint8_t slot, size_t* capacity) {
  return storeSlotValue(module, kSubCapacity, store, slot, capacity);
}

aErr Link::storeSlotSize(uint8_t module, uint8_t store, uint8_t slot, size_t* size) {
  return storeSlotValue(module, kSubSize, store, slot, size);
}

// Capacity and size may be asked twice; an open, a chunk and a close move the slot on, so
// those go out once only.

aErr Link::openStoreSlot(uint8_t module, uint8_t subCommand, uint8_t store, uint8_t slot,
                         uint8_t* handle) {
  *handle = kNoHandle;
  // *handle is set to kNoHandle before anything can fail, so every failure reports no handle;
  // handle must not be null.
  const uint8_t request[] = {subCommand, store, slot};
  aErr err = sendPacket(module, kCmdStore, sizeof request, request, REQUEST_ONCE);
  if (err != aErrNone) return err;
  StoreReply wanted{module, subCommand, store, slot};
  aPacket* reply = nullptr;
  if (awaitPacket(sStoreReplyFilter, &wanted, kOpenTimeoutMS, &reply) == aErrNone) {
    if (!sIsError(reply) && reply->length >= 5) *handle = reply->data[4];
    aPacket_Destroy(&reply);
  }
  // A lost, failed or short reply, or a module handing back 255, all give aErrMedia in place of
  // the wait's own error.
  return *handle == kNoHandle ? aErrMedia : aErrNone;
}

aErr Link::closeStoreSlot(uint8_t module, uint8_t handle) {
  const uint8_t request[] = {kSubClose, handle};
  aErr err = sendPacket(module, kCmdStore, sizeof request, request, REQUEST_ONCE);
  if (err != aErrNone) return err;
  // Handle replies carry no slot, so the 0 here is never checked.
  StoreReply wanted{module, kSubClose, handle, 0};
  aPacket* reply = nullptr;
  err = awaitPacket(sStoreReplyFilter, &wanted, kReplyTimeoutMS, &reply);
  if (err != aErrNone) return err;
  if (sIsError(reply))
    err = sErrorCode(reply);
  else if (reply->length != 4)
    err = aErrIO;
  aPacket_Destroy(&reply);
  return err;
}

aErr Link::loadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, const uint8_t* data,
                         size_t length) {
  if (!awaitConnected()) return aErrConnection;
  if (length && !data) return aErrParam;
  uint8_t handle;
  aErr err = openStoreSlot(module, kSubOpenWrite, store, slot, &handle);
  if (err != aErrNone) return err;

  // Writing stops at the first error, but the slot is still closed below.
  for (size_t sent = 0; sent < length && err == aErrNone; sent += kChunk) {
    size_t count = std::min(kChunk, length - sent);
    uint8_t request[2 + kChunk] = {kSubWrite, handle};
    std::memcpy(request + 2, data + sent, count);
    err = sendPacket(module, kCmdStore, static_cast<uint8_t>(2 + count), request, REQUEST_ONCE);
    if (err != aErrNone) break;
    StoreReply wanted{module, kSubWrite, handle, 0};
    aPacket* reply = nullptr;
    err = awaitPacket(sStoreReplyFilter, &wanted, kReplyTimeoutMS, &reply);
    if (err != aErrNone) break;
    // Only a four-byte reply is checked: its data[3] must equal the 8-bit sum of the chunk;
    // replies of other lengths are passed over.
    if (reply->length == 4) {
      if (sIsError(reply))
        err = sErrorCode(reply);
      else if (reply->data[3] != sSum(data + sent, count))
        err = aErrIO;
    }
    aPacket_Destroy(&reply);
  }
  aErr closed = closeStoreSlot(module, handle);
  // A write error takes precedence over the close's result.
  return err != aErrNone ? err : closed;
}

aErr Link::unloadStoreSlot(uint8_t module, uint8_t store, uint8_t slot, uint8_t* buffer,
                           size_t capacity, size_t* length) {
  if (!awaitConnected()) return aErrConnection;
  if (!length || (capacity && !buffer)) return aErrParam;
  size_t size = 0;
  // The slot's size bounds the read, so it is asked for before the open.
  aErr err = storeSlotSize(module, store, slot, &size);
  if (err != aErrNone) return err;
  uint8_t handle;
  err = openStoreSlot(module, kSubOpenRead, store, slot, &handle);
  if (err != aErrNone) return err;

  // Example: capacity 100 and size 140 read 100 bytes, set *length to 100 and return aErrOverrun;
  // capacity 0 still opens and closes the slot.
  const size_t wanted = std::min(capacity, size);
  size_t received = 0;
  while (received < wanted && err == aErrNone) {
    const uint8_t request[] = {kSubRead, handle};
    err = sendPacket(module, kCmdStore, sizeof request, request, REQUEST_ONCE);
    if (err != aErrNone) break;
    StoreReply expected{module, kSubRead, handle, 0};
    aPacket* reply = nullptr;
    err = awaitPacket(sStoreReplyFilter, &expected, kReplyTimeoutMS, &reply);
    if (err != aErrNone) break;
    // A reply under four bytes carries no data byte.
    if (reply->length < 4) {
      err = aErrUnknown;
    } else if (sIsError(reply)) {
      err = sErrorCode(reply);
    } else {
      // Data starts at index 3; the copy is capped at what is still wanted, so a long reply cannot
      // overrun the buffer.
      size_t count = std::min<size_t>(reply->length - 3, wanted - received);
      std::memcpy(buffer + received, reply->data + 3, count);
      received += count;
    }
    aPacket_Destroy(&reply);
  }
  aErr closed = closeStoreSlot(module, handle);
  if (err == aErrNone) err = closed;
  if (err != aErrNone) return err;
  *length = wanted;
  return capacity < size ? aErrOverrun : aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
