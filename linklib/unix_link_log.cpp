/*
 * Keeps an optional packet log per link: its size is set beforehand, it is created on the first
 * enable, and the send and receive paths feed it through aLinkLog_Packet. In this file the atomic
 * log pointer is only ever set, never cleared, and only under sLogSetup. Every use of the log
 * itself happens under the link's logMutex. Disable, Write and Read answer aErrNotReady until an
 * enable has created the log.
 */
#include <stdio.h>
#include <string.h>

#include "unix_link_private.h"

// Enable and set-size read and write the log pointer and size together; one lock for all
// links keeps two enables from making two logs. It is never held across I/O.
static pthread_mutex_t sLogSetup = PTHREAD_MUTEX_INITIALIZER;

void aLinkLog_Packet(aLink* link, uint8_t direction, const aPacket* packet) {
  // Read without sLogSetup: sCreateLog stores logMutex before the log, so a non-null log here
  // always has its mutex.
  aPacketLog* log = link->log.load();
  if (log == nullptr) { return; }
  // Clamped as the send path does, so a length above aPACKET_MAX_DATA copies only aPACKET_MAX_DATA
  // bytes.
  const uint8_t length = packet->length <= aPACKET_MAX_DATA ? packet->length : aPACKET_MAX_DATA;
  uint8_t serial[aPACKET_MAX_SIZE] = {packet->address, length};
  memcpy(serial + 2, packet->data, length);
  aMutex_Lock(link->logMutex);
  if (aPacketLog_IsEnabled(log)) { aPacketLog_Put(log, direction, 2u + length, serial); }
  aMutex_Unlock(link->logMutex);
}

aErr aLink_PacketDebug_SetLogSize(aLinkID id, int32_t size) {
  // Negative sizes pass this check and are stored as 0 below.
  if (size > aPACKETLOG_MAX_SIZE) { return aErrParam; }
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aErrParam; }
  aErr result = aErrBusy;
  pthread_mutex_lock(&sLogSetup);
  // The size only applies to a log not yet made; once the log exists the call answers aErrBusy.
  if (link->log.load() == nullptr) {
    link->logSize = size < 0 ? 0 : size;
    result = aErrNone;
  }
  pthread_mutex_unlock(&sLogSetup);
  aLinkTable_Release(id);
  return result;
}

// Caller holds sLogSetup.
static aErr sCreateLog(aLink* link) {
  char name[64];
  snprintf(name, sizeof(name), "LOG_SEMA_%p", static_cast<void*>(link));
  aMutex* mutex = aMutex_Create(name);
  aPacketLog* log =
      mutex != nullptr ? aPacketLog_Create(static_cast<uint32_t>(link->logSize)) : nullptr;
  if (log == nullptr) {
    // Nothing is stored on failure, so the link stays without a log and a later enable tries
    // again.
    if (mutex != nullptr) { aMutex_Destroy(&mutex); }
    return aErrResource;
  }
  // Mutex first, then the log pointer, for the lock-free readers that test only the pointer.
  link->logMutex = mutex;
  link->log.store(log);
  return aErrNone;
}

aErr aLink_PacketDebug_Enable(aLinkID id) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aErrParam; }
  pthread_mutex_lock(&sLogSetup);
  // A second enable reuses the existing log and only switches it on again.
  const aErr result = link->log.load() == nullptr ? sCreateLog(link) : aErrNone;
  if (result == aErrNone) {
    aMutex_Lock(link->logMutex);
    aPacketLog_SetEnabled(link->log.load(), true);
    aMutex_Unlock(link->logMutex);
  }
  pthread_mutex_unlock(&sLogSetup);
  aLinkTable_Release(id);
  return result;
}

// Runs one ring operation under the log mutex; aErrNotReady without a log.
template <typename Operation>
static aErr sWithLog(aLinkID id, Operation operation) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aErrParam; }
  // Takes no sLogSetup, so a log created just after this load is missed and the call answers
  // aErrNotReady.
  aPacketLog* log = link->log.load();
  aErr result = aErrNotReady;
  if (log != nullptr) {
    aMutex_Lock(link->logMutex);
    result = operation(log);
    aMutex_Unlock(link->logMutex);
  }
  aLinkTable_Release(id);
  return result;
}

aErr aLink_PacketDebug_Disable(aLinkID id) {
  return sWithLog(id, [](aPacketLog* log) {
    aPacketLog_SetEnabled(log, false);
    return aErrNone;
  });
}

aErr aLink_PacketDebug_Write(aLinkID id, uint8_t direction, uint32_t length, const uint8_t* bytes) {
  return sWithLog(id,
                  [&](aPacketLog* log) { return aPacketLog_Put(log, direction, length, bytes); });
}

aErr aLink_PacketDebug_Read(aLinkID id, uint8_t* direction, uint32_t* length, uint8_t* buffer) {
  return sWithLog(id,
                  [&](aPacketLog* log) { return aPacketLog_Get(log, direction, length, buffer); });
}
