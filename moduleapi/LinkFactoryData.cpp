/*
 * Reads and writes a module's factory data with command 0x5E. A transfer sends the caller's
 * control byte, marked as the first read or first write on its first packet, takes one reply per
 * packet through sFactoryReplyFilter, and closes with an end request carrying the byte count.
 * Reads continue while replies come back full size; writes send the data in chunks of
 * kDataPerPacket.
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
constexpr uint8_t kCmdFactory = 0x5E;  // '^'
constexpr uint8_t kFirstRead = 0x40;
constexpr uint8_t kWrite = 0x10;
// kFirstWrite is kWrite plus the kFirstRead bit (0x10 | 0x40), so every write packet carries 0x10
// and only the first adds 0x40.
constexpr uint8_t kFirstWrite = 0x50;
constexpr uint8_t kEnd = 0x20;
constexpr uint8_t kErrorBit = 0x80;
constexpr uint8_t COMMAND_OVERHEAD = 2;
// A write request is one control byte plus this much data, which with the command byte fills a
// whole packet of aPACKET_MAX_DATA bytes.
constexpr size_t kDataPerPacket = aPACKET_MAX_DATA - COMMAND_OVERHEAD;

// Behind a router another module may answer a factory request of its own.
struct FactoryReply {
  uint8_t module;
  uint8_t control;
};

// Replies echo the low four bits of the request's control byte, plus the error bit.
bool sFactoryReplyFilter(const aPacket* packet, const void* reference) {
  const FactoryReply* wanted = static_cast<const FactoryReply*>(reference);
  // Example: a first write with control 3 sends 0x53; its reply carries 0x03, or 0x83 on error.
  const uint8_t control = wanted->control & 0x0F;
  return packet->address == wanted->module && packet->length >= 2 &&
         packet->data[0] == kCmdFactory &&
         (packet->data[1] == control || packet->data[1] == (control | kErrorBit));
}

bool sIsError(const aPacket* reply) { return (reply->data[1] & kErrorBit) != 0; }

aErr sErrorCode(const aPacket* reply) {
  // The code follows the control byte; a shorter error reply gives aErrUnknown.
  return reply->length > 2 ? static_cast<aErr>(reply->data[2]) : aErrUnknown;
}
}  // namespace

// Every factory request moves the transfer on, so none goes out twice.

aErr Link::endFactoryTransfer(uint8_t module, uint16_t count) {
  uint8_t request[3] = {kEnd};
  // The end request carries the transferred byte count as a short after kEnd.
  aUEI_StoreShort(request + 1, count);
  aErr err = sendPacket(module, kCmdFactory, sizeof request, request, REQUEST_ONCE);
  if (err != aErrNone) return err;
  const FactoryReply wanted{module, request[0]};
  aPacket* reply = nullptr;
  err = awaitPacket(sFactoryReplyFilter, &wanted, kReplyTimeoutMS, &reply);
  if (err != aErrNone) return err;
  // Only a three-byte reply with the error bit set is a failure; any other matching reply ends the
  // transfer.
  if (reply->length == 3 && sIsError(reply)) err = sErrorCode(reply);
  aPacket_Destroy(&reply);
  return err;
}

aErr Link::getFactoryData(uint8_t module, uint8_t control, uint8_t* buffer, size_t capacity,
                          size_t* length) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  // A null buffer is allowed only with zero capacity.
  if (!length || (capacity && !buffer)) return aErrParam;
  const FactoryReply wanted{module, control};
  size_t total = 0;
  bool more = true;
  for (bool first = true; more && err == aErrNone; first = false) {
    uint8_t request = first ? (control | kFirstRead) : control;
    err = sendPacket(module, kCmdFactory, 1, &request, REQUEST_ONCE);
    if (err != aErrNone) break;
    aPacket* reply = nullptr;
    err = awaitPacket(sFactoryReplyFilter, &wanted, kReplyTimeoutMS, &reply);
    if (err != aErrNone) break;
    // The filter guarantees at least two bytes, so count cannot underflow.
    size_t count = reply->length - COMMAND_OVERHEAD;
    if (sIsError(reply))
      err = sErrorCode(reply);
    else if (total + count > capacity)
      err = aErrOverrun;
    else
      std::memcpy(buffer + total, reply->data + COMMAND_OVERHEAD, count);
    total += count;
    // A full-size reply means more follows; a shorter one, even one with no data, ends the read.
    more = reply->length == aPACKET_MAX_DATA;
    aPacket_Destroy(&reply);
  }
  // On failure no end request goes out and *length is left unchanged.
  if (err != aErrNone) return err;
  err = endFactoryTransfer(module, static_cast<uint16_t>(total));
  if (err == aErrNone) *length = total;
  return err;
}

aErr Link::setFactoryData(uint8_t module, uint8_t control, const uint8_t* data, size_t length) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  if (length && !data) return aErrParam;
  const FactoryReply wanted{module, control};
  size_t sent = 0;
  bool first = true;
  // The do-while sends one packet even for zero length, so an empty write still opens and ends a
  // transfer.
  do {
    // Example: 2 * kDataPerPacket + 1 bytes go out in three packets, the last carrying one byte.
    size_t count = std::min(kDataPerPacket, length - sent);
    uint8_t request[1 + kDataPerPacket];
    request[0] = control | (first ? kFirstWrite : kWrite);
    if (count) std::memcpy(request + 1, data + sent, count);
    err = sendPacket(module, kCmdFactory, static_cast<uint8_t>(1 + count), request, REQUEST_ONCE);
    if (err != aErrNone) return err;
    aPacket* reply = nullptr;
    err = awaitPacket(sFactoryReplyFilter, &wanted, kReplyTimeoutMS, &reply);
    if (err != aErrNone) return err;
    // A good write reply is exactly the command and control bytes.
    if (reply->length != 2) err = aErrSize;
    aPacket_Destroy(&reply);
    if (err != aErrNone) return err;
    sent += count;
    first = false;
  } while (sent < length);
  return endFactoryTransfer(module, static_cast<uint16_t>(length));
}

}  // namespace Zepric
}  // namespace Halvik
