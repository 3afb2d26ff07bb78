#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Halvik {
namespace Zepric {

// A ring for exactly one pushing and one popping thread. One slot always stays free to tell
// full from empty, so at most capacity - 1 items wait at once; a push into a full ring fails
// and the item is lost.
template <typename T>
class LocklessQueue_SPSC {
 public:
  explicit LocklessQueue_SPSC(uint16_t capacity) : m_slots(capacity ? capacity : 1) {}
  LocklessQueue_SPSC(const LocklessQueue_SPSC&) = delete;
  LocklessQueue_SPSC& operator=(const LocklessQueue_SPSC&) = delete;

  bool push(T item) {
    const uint16_t write = m_write.load(std::memory_order_relaxed);
    const uint16_t next = advance(write);
    if (next == m_read.load(std::memory_order_acquire)) return false;
    m_slots[next] = std::move(item);
    // Publishing the index hands the slot over to the popping thread.
    m_write.store(next, std::memory_order_release);
    return true;
  }

  bool pop(T* item) {
    const uint16_t read = m_read.load(std::memory_order_relaxed);
    if (read == m_write.load(std::memory_order_acquire)) return false;
    const uint16_t next = advance(read);
    *item = std::move(m_slots[next]);
    m_slots[next] = T();
    m_read.store(next, std::memory_order_release);
    return true;
  }

  bool empty() const {
    return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire);
  }

 private:
  uint16_t advance(uint16_t index) const {
    return static_cast<uint16_t>(size_t{index} + 1 == m_slots.size() ? 0 : index + 1);
  }

  std::vector<T> m_slots;
  std::atomic<uint16_t> m_write{0};
  std::atomic<uint16_t> m_read{0};
};

}  // namespace Zepric
}  // namespace Halvik
