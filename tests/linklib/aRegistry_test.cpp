/*
 * Tests a registry that numbers records from one, lets callers hold a record by its number and
 * release it, and lets one owner withdraw a record and then wait until every holder has let go.
 * Each test builds a private registry from aREGISTRY_INITIALIZER, wrapped in OwnRegistry so that
 * whatever is still registered is withdrawn and awaited when the test ends. The order the tests
 * keep is Add, any number of paired Hold and Release calls, then Withdraw followed by AwaitUnheld
 * before the record may be freed. A successful Hold or HoldFirst always leaves the record held, so
 * each is paired with a Release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "aRegistry.h"

namespace {

// A registry of the test's own, whose entries are all withdrawn at the end.
struct OwnRegistry {
  aRegistry registry = aREGISTRY_INITIALIZER;
  aRegistry* get() { return &registry; }
  ~OwnRegistry() {
    // Ids handed out run from 1 to next - 1, so this walks every number ever given. A null from
    // Withdraw means the id was already withdrawn, and then there is nothing to await.
    for (aRegistryID id = 1; id < registry.next; id++) {
      if (aRegistry_Withdraw(&registry, id) != nullptr) aRegistry_AwaitUnheld(&registry, id);
    }
  }
};

TEST(Registry, NumbersFromOneAndNeverReusesANumber) {
  OwnRegistry own;
  aRegistry* registry = own.get();
  int records[3];
  EXPECT_EQ(aRegistry_Add(registry, &records[0]), 1u);
  EXPECT_EQ(aRegistry_Add(registry, &records[1]), 2u);
  // ASSERT, because the lines after it depend on id 2 being gone.
  ASSERT_EQ(aRegistry_Withdraw(registry, 2), &records[1]);
  aRegistry_AwaitUnheld(registry, 2);
  // Id 2 was withdrawn, yet the next Add gets 3: numbers only ever grow.
  EXPECT_EQ(aRegistry_Add(registry, &records[2]), 3u);
  EXPECT_EQ(aRegistry_Add(registry, nullptr), 0u);
  EXPECT_EQ(aRegistry_Add(nullptr, &records[0]), 0u);
}

TEST(Registry, LooksUpOnlyWhatIsRegisteredAndNotWithdrawn) {
  OwnRegistry own;
  aRegistry* registry = own.get();
  int a = 1, b = 2;
  const aRegistryID first = aRegistry_Add(registry, &a);
  const aRegistryID second = aRegistry_Add(registry, &b);
  EXPECT_EQ(aRegistry_Hold(registry, first), &a);
  aRegistry_Release(registry, first);
  EXPECT_EQ(aRegistry_Hold(registry, 0), nullptr);
  EXPECT_EQ(aRegistry_Hold(registry, 99), nullptr);

  EXPECT_EQ(aRegistry_Withdraw(registry, first), &a);
  EXPECT_EQ(aRegistry_Hold(registry, first), nullptr);
  // Withdraw hands the record back once; a second call gets null even before the wait.
  EXPECT_EQ(aRegistry_Withdraw(registry, first), nullptr) << "only one owner gets it back";
  aRegistry_AwaitUnheld(registry, first);
  // Awaiting does not bring the number back.
  EXPECT_EQ(aRegistry_Withdraw(registry, first), nullptr);
  EXPECT_EQ(aRegistry_Hold(registry, second), &b);
  aRegistry_Release(registry, second);
  // Releases that hold nothing change nothing.
  aRegistry_Release(registry, second);
  aRegistry_Release(registry, 42);
  // The stray releases left the second record registered and holdable as before.
  EXPECT_EQ(aRegistry_Hold(registry, second), &b);
  aRegistry_Release(registry, second);
}

// Predicate for HoldFirst: both pointers are read as ints, so every record and reference in that
// test must point to an int.
bool equalsValue(const void* record, const void* reference) {
  return *static_cast<const int*>(record) == *static_cast<const int*>(reference);
}

TEST(Registry, HoldFirstFindsTheOldestMatchThatIsStillThere) {
  OwnRegistry own;
  aRegistry* registry = own.get();
  int records[] = {5, 7, 7, 9};
  for (int& record : records) aRegistry_Add(registry, &record);
  const int seven = 7, eight = 8;
  aRegistryID id = 0;
  // Records 5, 7, 7, 9 get ids 1 to 4; the first 7 is id 2, which HoldFirst writes to `id` and
  // leaves held.
  EXPECT_EQ(aRegistry_HoldFirst(registry, equalsValue, &seven, &id), &records[1]);
  EXPECT_EQ(id, 2u);
  aRegistry_Release(registry, id);
  // With id 2 withdrawn, the same search must skip it and find the other 7 at id 3.
  aRegistry_Withdraw(registry, 2);
  aRegistry_AwaitUnheld(registry, 2);
  EXPECT_EQ(aRegistry_HoldFirst(registry, equalsValue, &seven, &id), &records[2]);
  EXPECT_EQ(id, 3u);
  aRegistry_Release(registry, id);
  EXPECT_EQ(aRegistry_HoldFirst(registry, equalsValue, &eight, &id), nullptr);
}

// The owner of a withdrawn record may free it only after the last holder has let go.
TEST(Registry, AwaitUnheldWaitsForEveryHolder) {
  OwnRegistry own;
  aRegistry* registry = own.get();
  int record = 0;
  const aRegistryID id = aRegistry_Add(registry, &record);
  constexpr int kHolders = 4;
  std::atomic<int> holding{0};
  std::atomic<bool> letGo{false};
  std::atomic<int> stillUsing{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; i++) {
    // Each holder counts itself in stillUsing before announcing that it holds, and counts itself
    // out before Release, so stillUsing is nonzero while any hold is live.
    holders.emplace_back([&] {
      ASSERT_EQ(aRegistry_Hold(registry, id), &record);
      stillUsing++;
      holding++;
      while (!letGo) std::this_thread::yield();
      stillUsing--;
      aRegistry_Release(registry, id);
    });
  }
  while (holding < kHolders) std::this_thread::yield();
  // Withdraw returns the record at once even though four holds are still live; only AwaitUnheld
  // waits.
  ASSERT_EQ(aRegistry_Withdraw(registry, id), &record);
  std::atomic<bool> ownerWaits{false};
  std::thread owner([&] {
    ownerWaits = true;
    aRegistry_AwaitUnheld(registry, id);
    // AwaitUnheld returning while any holder still counted in stillUsing would fail here.
    EXPECT_EQ(stillUsing.load(), 0);
  });
  while (!ownerWaits) std::this_thread::yield();
  // Holders are let go only once the owner is about to wait, so the wait really has holders to
  // outlast.
  letGo = true;
  owner.join();
  for (auto& holder : holders) holder.join();
}

}  // namespace
