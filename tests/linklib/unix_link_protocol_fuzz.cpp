// Feeds arbitrary bytes from a module into the link's receiving side: framing, the
// synchronisation exchange and heartbeat answers, with time passing between bursts. The input
// is a series of chunks: one control byte (low 5 bits: chunk length; bit 5: the sync request
// could not be written; bits 6-7: milliseconds that pass before it, in steps of 60, so stalls
// happen too), then the chunk's bytes. Checks that whatever comes out is a well-formed packet
// and that the link is never left waiting for ever.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "aPacket.h"
#include "unix_link_protocol.h"

namespace {

struct Observer {
  bool syncWrites = true;
};

void CheckPacket(const aPacket* packet) {
  if (packet == NULL || packet->address == 0 || (packet->address & 1) != 0 ||
      packet->length > aPACKET_MAX_DATA)
    abort();
}

bool Offer(const aPacket* packet, void*) {
  CheckPacket(packet);
  return packet->length > 0 && packet->data[0] == 0x7F;  // as a user filter might take one
}
aErr Deliver(const aPacket* packet, void*) {
  CheckPacket(packet);
  aPacket* copy = aPacket_Copy(packet);
  if (copy == NULL) abort();
  aPacket_Destroy(&copy);
  return packet->length == 27 ? aErrResource : aErrNone;  // a full inbound queue now and then
}
void Answer(const aPacket* answer, void*) {
  CheckPacket(answer);
  if (answer->length != 2 || answer->data[0] != 0) abort();
}
bool RequestSync(const uint8_t* request, size_t length, void* reference) {
  if (request == NULL || length != aLINK_SYNC_REQUEST_SIZE) abort();
  return static_cast<Observer*>(reference)->syncWrites;
}
void Status(aLinkStatus status, void*) {
  if (status != aLinkSyncing && status != aLinkRunning && status != aLinkError) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Observer observer;
  const aLinkProtocolSink sink = {&observer, Offer, Deliver, Answer, RequestSync, Status};
  aLinkProtocol* protocol = aLinkProtocol_Create(&sink);
  if (protocol == NULL) return 0;
  uint64_t now = 1000;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    size_t length = control & 0x1F;
    if (length > size - at) length = size - at;
    observer.syncWrites = (control & 0x20) == 0;
    now += (control >> 6) * 60u;
    aLinkProtocol_Tick(protocol, now);
    aLinkProtocol_Receive(protocol, data + at, length, now);
    at += length;
    // Waiting for something must always end in a deadline that a tick then acts on.
    const uint64_t deadline = aLinkProtocol_StallDeadline(protocol);
    if (deadline != UINT64_MAX && deadline <= now) abort();
  }
  aLinkProtocol_Destroy(&protocol);
  if (protocol != NULL) abort();
  return 0;
}
