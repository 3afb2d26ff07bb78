/*
 * Reads the subscription table: keys matching fields that may be wildcards, the last value of one
 * exact key, and a snapshot of every exact key. filterActiveStreamKeys takes the table lock only
 * when asked to, because both getStreamStatus and the subscription code call it with the lock
 * already held.
 */
#include "LinkImpl.h"

namespace Halvik {
namespace Zepric {

namespace {
// A wildcard in the query matches any field. A row's own wildcard field matches only a wildcard or
// 255 in the query.
bool sFieldMatches(uint8_t field, uint8_t wanted) {
  return wanted == Link::STREAM_WILDCARD || field == wanted;
}

bool sHasWildcard(uint64_t key) {
  for (int element : {Link::STREAM_KEY_CMD, Link::STREAM_KEY_OPTION, Link::STREAM_KEY_INDEX,
                      Link::STREAM_KEY_SUBINDEX})
    if (Link::getStreamKeyElement(key, element) == Link::STREAM_WILDCARD) return true;
  return false;
}
}  // namespace

std::vector<uint64_t> Link::filterActiveStreamKeys(uint8_t module, uint8_t command, uint8_t option,
                                                   uint8_t index, uint8_t subindex, bool lock) {
  std::unique_lock<std::mutex> guard(m_impl->streams.table, std::defer_lock);
  // std::mutex is not recursive, so callers that already hold table must pass false here.
  if (lock) guard.lock();
  const uint8_t wanted[] = {module, command, option, index, subindex};  // by STREAM_KEY
  std::vector<uint64_t> keys;
  for (const auto& row : m_impl->streams.rows) {
    bool matches = true;
    for (int element = STREAM_KEY_MODULE_ADDRESS; element <= STREAM_KEY_SUBINDEX; ++element)
      matches = matches && sFieldMatches(getStreamKeyElement(row.first, element), wanted[element]);
    if (matches) keys.push_back(row.first);
  }
  return keys;
}

aErr Link::getStreamValue(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                          uint8_t subindex, uint32_t* value) {
  if (!value) return aErrParam;
  std::lock_guard<std::mutex> lock(m_impl->streams.table);
  auto row = m_impl->streams.rows.find(createStreamKey(module, command, option, index, subindex));
  // Subscription rows that have never received a sample of their own key answer aErrNotFound.
  if (row == m_impl->streams.rows.end() || !row->second.streamed) return aErrNotFound;
  *value = row->second.value;
  // The value is written even when stale. Clearing fresh means a second read before the next
  // sample returns aErrStreamStale.
  if (!row->second.fresh) return aErrStreamStale;
  row->second.fresh = false;
  return aErrNone;
}

aErr Link::getStreamStatus(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                           uint8_t subindex, std::map<uint64_t, uint32_t>* status) {
  if (!status) return aErrParam;
  status->clear();
  std::lock_guard<std::mutex> lock(m_impl->streams.table);
  for (uint64_t key : filterActiveStreamKeys(module, command, option, index, subindex, false))
    if (!sHasWildcard(key)) (*status)[key] = m_impl->streams.rows[key].value;
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
