/*
 * Keeps up to eight file paths and one notice in static buffers guarded by atomic states, so that
 * Finish can run from a signal handler. Remember, Forget and SetNotice move a slot to Busy, which
 * Finish skips, while its text changes. They publish the result with a single store.
 */
#include "InterruptCleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace interrupt_cleanup {

namespace {

// A slot is Free, Busy while its text changes (Finish skips it) or Ready.
enum : int { kFree = 0, kBusy = 1, kReady = 2 };
constexpr int kSlots = 8;
constexpr size_t kNoticeBytes = 512;

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot files[kSlots];

std::atomic<int> noticeState{kFree};
char notice[kNoticeBytes];

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

bool Remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  for (Slot& slot : files) {
    int expected = kFree;
    // Moving a slot from Free to Busy keeps two threads off one slot, and keeps Finish off a
    // half-copied path.
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kReady);
    return true;
  }
  return false;
}

void Forget(const std::string& path) {
  for (Slot& slot : files) {
    int expected = kReady;
    // Each Ready slot is taken to Busy for the compare and put back if it holds another path. Only
    // the first match is freed.
    if (!slot.state.compare_exchange_strong(expected, kBusy)) continue;
    if (path == slot.path) {
      slot.state.store(kFree);
      return;
    }
    slot.state.store(kReady);
  }
}

void SetNotice(const std::string& text) {
  noticeState.store(kBusy);
  // Text longer than 510 bytes is cut, so the line end and the zero byte always fit.
  const size_t length = text.size() < kNoticeBytes - 2 ? text.size() : kNoticeBytes - 2;
  memcpy(notice, text.data(), length);
  notice[length] = '\n';
  notice[length + 1] = '\0';
  noticeState.store(kReady);
}

void ClearNotice() { noticeState.store(kFree); }

void Finish(int fd) {
  for (Slot& slot : files)
    if (slot.state.load() == kReady) unlink(slot.path);
  if (noticeState.load() != kReady) return;
  size_t length = strlen(notice);
  const char* at = notice;
  while (length > 0) {
    const ssize_t written = write(fd, at, length);
    // A failed or zero-length write ends the notice without a retry.
    if (written <= 0) return;
    at += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace interrupt_cleanup
