/*
 * Numbered records shared between threads. Links and packet queues are each named by
 * identifiers from a registry of their kind: identifiers start at 1, grow by one per record
 * and are never reused, and 0 names nothing.
 *
 * A caller that finds a record holds it until it releases it, so the record cannot be freed
 * under its feet. Withdrawing a record makes it unfindable at once; its owner then wakes
 * whoever still uses it and waits with aRegistry_AwaitUnheld until the last holder has let
 * go, after which nothing but the owner can reach the record.
 */
#ifndef aREGISTRY_H
#define aREGISTRY_H

#include <pthread.h>
#include <stdint.h>

typedef uint64_t aRegistryID;
typedef struct aRegistryEntry aRegistryEntry;

/* Process-wide registries are static records, ready before any constructor runs. */
typedef struct aRegistry {
  pthread_mutex_t mutex;
  pthread_cond_t released;
  aRegistryEntry* head;
  aRegistryEntry* tail;
  aRegistryID next;
} aRegistry;

#define aREGISTRY_INITIALIZER \
  { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, nullptr, 1 }

/* Selects a record for aRegistry_HoldFirst. Runs under the registry's lock. */
typedef bool (*aRegistryMatch)(const void* record, const void* reference);

/* Registers a non-null record and answers its new identifier; 0 when out of memory. */
aRegistryID aRegistry_Add(aRegistry* registry, void* record);

/* The record, held for the caller, or null for an identifier that names none (any more). */
void* aRegistry_Hold(aRegistry* registry, aRegistryID id);

/* The oldest record the match selects, held, with its identifier in *id; null for none. */
void* aRegistry_HoldFirst(aRegistry* registry, aRegistryMatch match, const void* reference,
                          aRegistryID* id);

/* Ends one hold of aRegistry_Hold or aRegistry_HoldFirst. */
void aRegistry_Release(aRegistry* registry, aRegistryID id);

/* Takes the record out of every lookup and answers it; null for an unknown identifier. The
 * one caller that gets the record must follow up with aRegistry_AwaitUnheld. */
void* aRegistry_Withdraw(aRegistry* registry, aRegistryID id);

/* After a withdraw: waits until every hold has been released, then forgets the identifier. */
void aRegistry_AwaitUnheld(aRegistry* registry, aRegistryID id);

#endif /* aREGISTRY_H */
