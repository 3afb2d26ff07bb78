#include "aRegistry.h"
#include "aTime.h"
#include "aTransport.h"
#include "unix_link_private.h"

#include <new>

// A caller's own stream is never shared, so its entries carry no real device.
#define aLINK_OWN_STREAM_DEVICE 0xFFFFFFFFu

#define aLINK_RESET_ATTEMPTS 20
#define aLINK_RESET_PAUSE_MS 100

typedef struct _linkEntry {
  aLinkID id;
  uint32_t device;
  uint32_t port;
  // Null for a caller's own stream.
  const aTransport* transport;
  int16_t useCount;
  // Opening its stream or being reset. The table's lock is not held meanwhile (a connect can
  // take seconds), so whoever needs the entry settled waits for sTableChanged.
  bool busy;
  // Its link could not be started; those who waited to share it give up.
  bool failed;
  aLink* link;
} _linkEntry;

// Identifiers and lookups; holding an entry keeps it from being freed.
static aRegistry sLinks = aREGISTRY_INITIALIZER;
// Use counts, the busy and failed marks, and the decision to share, create or tear down.
// Held only around changes of those, never across I/O.
static pthread_mutex_t sTable = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t sTableChanged = PTHREAD_COND_INITIALIZER;

aLink* aLinkTable_Hold(aLinkID id) {
  const _linkEntry* entry = static_cast<const _linkEntry*>(aRegistry_Hold(&sLinks, id));
  return entry != nullptr ? entry->link : nullptr;
}

void aLinkTable_Release(aLinkID id) { aRegistry_Release(&sLinks, id); }

typedef struct {
  const aTransport* transport;
  uint32_t device;
  uint32_t port;
} deviceKey;

// A USB serial number can equal an IPv4 address, so the transport is part of the key. Behind one
// address (a gateway, a host running several modules' servers) each port is another module.
static bool sSameDevice(const void* record, const void* reference) {
  const _linkEntry* entry = static_cast<const _linkEntry*>(record);
  const deviceKey* key = static_cast<const deviceKey*>(reference);
  return !entry->failed && entry->transport == key->transport && entry->device == key->device &&
         entry->port == key->port;
}

// Caller holds sTable.
static void sAwaitSettled(const _linkEntry* entry) {
  while (entry->busy) { pthread_cond_wait(&sTableChanged, &sTable); }
}

// The entry is withdrawn already: nobody new can reach it.
static aErr sTeardown(aLinkID id, _linkEntry* entry) {
  aLink* link = entry->link;
  aLinkWorkers_Stop(link);
  // Stopping and releasing the queues wakes callers still waiting on the link.
  const aErr result = aLinkRecord_ReleaseQueuesAndStream(link);
  aRegistry_AwaitUnheld(&sLinks, id);
  aLinkRecord_Free(&link);
  delete entry;
  return result;
}

// Caller holds sTable and a hold of the entry, both released here.
static aLinkID sShare(aLinkID id, _linkEntry* entry) {
  entry->useCount++;
  sAwaitSettled(entry);
  const bool failed = entry->failed;
  if (failed) { entry->useCount--; }
  pthread_mutex_unlock(&sTable);
  aLinkTable_Release(id);
  return failed ? 0 : id;
}

// stream: the caller's own, without a transport; a transport opens its own.
static aLinkID sCreate(const aTransport* transport, uint32_t device, uint32_t port,
                       aStream* stream) {
  pthread_mutex_lock(&sTable);
  if (transport != nullptr) {
    const deviceKey key = {transport, device, port};
    aRegistryID sharedId = 0;
    _linkEntry* shared =
        static_cast<_linkEntry*>(aRegistry_HoldFirst(&sLinks, sSameDevice, &key, &sharedId));
    if (shared != nullptr) { return sShare(static_cast<aLinkID>(sharedId), shared); }
  }
  _linkEntry* entry =
      new (std::nothrow) _linkEntry{0, device, port, transport, 1, true, false, nullptr};
  aLink* link = entry != nullptr ? aLinkRecord_New(0) : nullptr;
  const aLinkID id = link != nullptr ? static_cast<aLinkID>(aRegistry_Add(&sLinks, entry)) : 0;
  if (id == 0) {
    pthread_mutex_unlock(&sTable);
    if (link != nullptr) { aLinkRecord_Free(&link); }
    delete entry;
    if (stream != nullptr) { aStream_Destroy(&stream); }
    return 0;
  }
  entry->id = id;
  link->id = id;
  entry->link = link;
  pthread_mutex_unlock(&sTable);

  // Others who want this device meanwhile find the entry and wait for it to settle.
  if (transport != nullptr) { transport->openStream(device, port, &stream); }
  aLinkRecord_Init(link, stream);
  const bool usable = stream != nullptr || (transport != nullptr && transport->startsWithoutStream);
  const bool started = usable && aLinkWorkers_Start(link) == aErrNone;

  pthread_mutex_lock(&sTable);
  entry->busy = false;
  if (!started) {
    entry->failed = true;
    aRegistry_Withdraw(&sLinks, id);
  }
  pthread_cond_broadcast(&sTableChanged);
  pthread_mutex_unlock(&sTable);
  if (!started) {
    sTeardown(id, entry);
    return 0;
  }
  return id;
}

aLinkID aLink_CreateUSB(uint32_t serialNumber) {
  return sCreate(aTransport_Get(USB), serialNumber, 0, nullptr);
}

aLinkID aLink_CreateTCPIP(uint32_t address, uint32_t port) {
  return sCreate(aTransport_Get(TCPIP), address, port & 0xFFFFu, nullptr);
}

aLinkID aLink_Create(aStream* stream) {
  if (stream == nullptr) { return 0; }
  return sCreate(nullptr, aLINK_OWN_STREAM_DEVICE, 0, stream);
}

aErr aLink_Destroy(aLinkID* handle) {
  if (handle == nullptr) { return aErrParam; }
  const aLinkID id = *handle;
  pthread_mutex_lock(&sTable);
  _linkEntry* entry = static_cast<_linkEntry*>(aRegistry_Hold(&sLinks, id));
  if (entry == nullptr) {
    pthread_mutex_unlock(&sTable);
    *handle = 0;
    return aErrParam;
  }
  if (entry->useCount <= 1 && aLinkWorkers_IsOwnThread(entry->link)) {
    // Keeps the caller's identifier: the link can only be torn down from outside.
    pthread_mutex_unlock(&sTable);
    aLinkTable_Release(id);
    return aErrBusy;
  }
  *handle = 0;
  // A reset in progress on another thread finishes before the link can go.
  sAwaitSettled(entry);
  const bool last = --entry->useCount <= 0;
  if (last) { aRegistry_Withdraw(&sLinks, id); }
  pthread_mutex_unlock(&sTable);
  aLinkTable_Release(id);
  return last ? sTeardown(id, entry) : aErrNone;
}

// Stops the link and brings it up again over a fresh stream, with the table's lock free.
static aErr sReopen(_linkEntry* entry) {
  aLink* link = entry->link;
  aLinkWorkers_Stop(link);
  aLinkRecord_ReleaseQueuesAndStream(link);
  aStream* stream = nullptr;
  aErr result = aErrNone;
  for (int attempt = 0; attempt < aLINK_RESET_ATTEMPTS; attempt++) {
    result = entry->transport->openStream(entry->device, entry->port, &stream);
    if (stream != nullptr) { break; }
    aTime_MSSleep(aLINK_RESET_PAUSE_MS);
  }
  if (stream != nullptr) {
    aLinkRecord_Init(link, stream);
    result = aLinkWorkers_Start(link);
  }
  return result;
}

aErr aLink_Reset(aLinkID id) {
  if (pthread_mutex_trylock(&sTable) != 0) { return aErrBusy; }
  _linkEntry* entry = static_cast<_linkEntry*>(aRegistry_Hold(&sLinks, id));
  // A caller's own stream cannot be reopened; refusing keeps that link working
  // instead of leaving it stopped without a stream.
  aErr result = aErrParam;
  if (entry != nullptr && entry->transport != nullptr) {
    result = entry->busy || aLinkWorkers_IsOwnThread(entry->link) ? aErrBusy : aErrNone;
  }
  if (result != aErrNone) {
    pthread_mutex_unlock(&sTable);
    if (entry != nullptr) { aLinkTable_Release(id); }
    return result;
  }
  entry->busy = true;
  pthread_mutex_unlock(&sTable);

  result = sReopen(entry);

  pthread_mutex_lock(&sTable);
  entry->busy = false;
  pthread_cond_broadcast(&sTableChanged);
  pthread_mutex_unlock(&sTable);
  aLinkTable_Release(id);
  return result;
}
