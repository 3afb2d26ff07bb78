/*
 * Keeps registered records in a singly linked list, in order of addition and guarded by the
 * registry's mutex, with a hold count and a withdrawn flag per entry. Hold and HoldFirst add a
 * holder, Release removes one, and Withdraw hides the entry from lookups. AwaitUnheld sleeps on
 * the shared released condition until the count reaches zero, then unlinks and deletes the entry.
 */
#include "aRegistry.h"

#include <new>

struct aRegistryEntry {
  aRegistryID id;
  void* record;
  // Lookups skip a withdrawn entry; it stays listed only for its holders to leave.
  bool withdrawn;
  uint32_t holders;
  aRegistryEntry* next;
};

// Caller holds the registry's lock.
static aRegistryEntry* sFind(aRegistry* registry, aRegistryID id) {
  for (aRegistryEntry* entry = registry->head; entry != nullptr; entry = entry->next) {
    if (entry->id == id) { return entry; }
  }
  return nullptr;
}

// Caller holds the registry's lock.
static void sUnlink(aRegistry* registry, aRegistryEntry* gone) {
  aRegistryEntry* previous = nullptr;
  for (aRegistryEntry* entry = registry->head; entry != nullptr; entry = entry->next) {
    if (entry == gone) {
      if (previous == nullptr) {
        registry->head = entry->next;
      } else {
        previous->next = entry->next;
      }
      // Removing the only entry nulls tail as well as head, which aRegistry_Add takes as an empty
      // list.
      if (registry->tail == entry) { registry->tail = previous; }
      return;
    }
    previous = entry;
  }
}

aRegistryID aRegistry_Add(aRegistry* registry, void* record) {
  if (registry == nullptr || record == nullptr) { return 0; }
  aRegistryEntry* entry = new (std::nothrow) aRegistryEntry{0, record, false, 0, nullptr};
  if (entry == nullptr) { return 0; }
  pthread_mutex_lock(&registry->mutex);
  // Numbering under the lock gives each record its own identifier even when threads add at once.
  entry->id = registry->next++;
  if (registry->tail == nullptr) {
    registry->head = entry;
  } else {
    registry->tail->next = entry;
  }
  registry->tail = entry;
  pthread_mutex_unlock(&registry->mutex);
  return entry->id;
}

void* aRegistry_Hold(aRegistry* registry, aRegistryID id) {
  if (registry == nullptr || id == 0) { return nullptr; }
  void* record = nullptr;
  pthread_mutex_lock(&registry->mutex);
  aRegistryEntry* entry = sFind(registry, id);
  if (entry != nullptr && !entry->withdrawn) {
    entry->holders++;
    record = entry->record;
  }
  pthread_mutex_unlock(&registry->mutex);
  return record;
}

void* aRegistry_HoldFirst(aRegistry* registry, aRegistryMatch match, const void* reference,
                          aRegistryID* id) {
  if (registry == nullptr || match == nullptr || id == nullptr) { return nullptr; }
  void* record = nullptr;
  pthread_mutex_lock(&registry->mutex);
  // Walking from head finds the oldest matching record first.
  for (aRegistryEntry* entry = registry->head; entry != nullptr; entry = entry->next) {
    if (!entry->withdrawn && match(entry->record, reference)) {
      entry->holders++;
      record = entry->record;
      *id = entry->id;
      break;
    }
  }
  pthread_mutex_unlock(&registry->mutex);
  return record;
}

void aRegistry_Release(aRegistry* registry, aRegistryID id) {
  if (registry == nullptr) { return; }
  pthread_mutex_lock(&registry->mutex);
  aRegistryEntry* entry = sFind(registry, id);
  // An unknown identifier, or a count already at zero, changes nothing.
  if (entry != nullptr && entry->holders > 0) {
    entry->holders--;
    // Only the last release of a withdrawn entry wakes waiters; it broadcasts because one
    // condition serves every entry.
    if (entry->withdrawn && entry->holders == 0) { pthread_cond_broadcast(&registry->released); }
  }
  pthread_mutex_unlock(&registry->mutex);
}

void* aRegistry_Withdraw(aRegistry* registry, aRegistryID id) {
  if (registry == nullptr || id == 0) { return nullptr; }
  void* record = nullptr;
  pthread_mutex_lock(&registry->mutex);
  aRegistryEntry* entry = sFind(registry, id);
  // A second withdraw of the same identifier finds it withdrawn and gets null, so only one caller
  // receives the record.
  if (entry != nullptr && !entry->withdrawn) {
    entry->withdrawn = true;
    record = entry->record;
  }
  pthread_mutex_unlock(&registry->mutex);
  return record;
}

void aRegistry_AwaitUnheld(aRegistry* registry, aRegistryID id) {
  if (registry == nullptr) { return; }
  pthread_mutex_lock(&registry->mutex);
  aRegistryEntry* entry = sFind(registry, id);
  // An identifier that was never withdrawn is left alone.
  if (entry != nullptr && entry->withdrawn) {
    // A wake may concern another entry, so the loop checks this entry's count again.
    while (entry->holders > 0) { pthread_cond_wait(&registry->released, &registry->mutex); }
    sUnlink(registry, entry);
    delete entry;
  }
  pthread_mutex_unlock(&registry->mutex);
}
