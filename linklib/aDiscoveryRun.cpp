#include "aDiscoveryRun.h"

#include <netinet/in.h>
#include <stdlib.h>

// A growing list of 32-bit values; a host has a few addresses and a network a few dozen
// modules, so a linear search is all it takes.
typedef struct sList {
  uint64_t* values;
  size_t count;
  size_t capacity;
} sList;

struct aDiscoveryRun {
  sList senders;
  sList modules;
  bool anyAddress;
};

static bool sListHas(const sList* list, uint64_t value) {
  for (size_t i = 0; i < list->count; i++)
    if (list->values[i] == value) return true;
  return false;
}

static bool sListAdd(sList* list, uint64_t value) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity == 0 ? 8 : 2 * list->capacity;
    uint64_t* grown = (uint64_t*)realloc(list->values, capacity * sizeof(uint64_t));
    if (grown == NULL) return false;
    list->values = grown;
    list->capacity = capacity;
  }
  list->values[list->count++] = value;
  return true;
}

aDiscoveryRun* aDiscoveryRun_Create(void) {
  return (aDiscoveryRun*)calloc(1, sizeof(aDiscoveryRun));
}

void aDiscoveryRun_Destroy(aDiscoveryRun** run) {
  if (run == NULL || *run == NULL) return;
  free((*run)->senders.values);
  free((*run)->modules.values);
  free(*run);
  *run = NULL;
}

bool aDiscoveryRun_RequestSentFrom(aDiscoveryRun* run, uint32_t address) {
  if (address == htonl(INADDR_ANY)) {
    run->anyAddress = true;
    return true;
  }
  return sListHas(&run->senders, address) || sListAdd(&run->senders, address);
}

bool aDiscoveryRun_IsAnswerTo(const aDiscoveryRun* run, uint32_t destination) {
  return run->anyAddress ? !IN_MULTICAST(ntohl(destination)) && destination != INADDR_BROADCAST
                         : sListHas(&run->senders, destination);
}

bool aDiscoveryRun_IsNewModule(aDiscoveryRun* run, const linkSpec* spec) {
  const uint64_t module = ((uint64_t)spec->serialNumber << 32) | spec->ipAddress;
  if (sListHas(&run->modules, module)) return false;
  // Without room to remember it the module is still listed, perhaps twice.
  sListAdd(&run->modules, module);
  return true;
}
