/*
 * Runs a caller's callback over and over on its own thread, passing it an append-mode file and the
 * reference. The loop lasts from aLogger_Enable until aLogger_Disable clears the shared running
 * flag and joins the thread. The check field marks a live record, and aLogger_Destroy disables
 * first, freeing the file and the record only when that succeeds.
 */
#include "aLogger.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <new>

struct aLogger {
  uint32_t reference;
  aLoggerCallback callback;
  aUnixFile* file;
  pthread_t thread;
  // Read by the logger thread while another thread clears it.
  std::atomic<bool> running;
  // Set to aLOGGER_CHECK only once Create has filled the record; Destroy clears it before delete.
  uint16_t check;
};

static bool sValid(const aLogger* logger) {
  return logger != nullptr && logger->check == aLOGGER_CHECK;
}

static void* sRunLog(void* argument) {
  aLogger* logger = static_cast<aLogger*>(argument);
  while (logger->running.load()) { logger->callback(logger->file, logger->reference); }
  return nullptr;
}

static bool sOnLoggerThread(const aLogger* logger) {
  // thread holds the creator's id until Enable replaces it, so the running test keeps the creator
  // from counting as the logger thread.
  return logger->running.load() && pthread_equal(pthread_self(), logger->thread);
}

aLogger* aLogger_Create(uint32_t reference, aLoggerCallback callback, const char* path) {
  if (callback == nullptr) { return nullptr; }
  aLogger* logger = new (std::nothrow) aLogger;
  if (logger == nullptr) { return nullptr; }
  logger->file = aFile_Open(path, aFileModeAppend);
  if (logger->file == nullptr) {
    delete logger;
    return nullptr;
  }
  aFile_SetUnbuffered(logger->file);
  logger->reference = reference;
  logger->callback = callback;
  logger->thread = pthread_self();
  logger->running.store(false);
  logger->check = aLOGGER_CHECK;
  return logger;
}

aErr aLogger_Enable(aLogger* logger) {
  if (!sValid(logger)) { return aErrParam; }
  if (logger->running.load()) { return aErrNone; }
  // Set before the thread starts so that its first loop test sees true instead of ending at once.
  logger->running.store(true);
  if (pthread_create(&logger->thread, nullptr, sRunLog, logger) != 0) {
    logger->running.store(false);
    return aErrResource;
  }
  return aErrNone;
}

aErr aLogger_Disable(aLogger* logger) {
  if (!sValid(logger)) { return aErrParam; }
  // The logger thread can't join itself; it simply keeps running.
  if (!logger->running.load() || sOnLoggerThread(logger)) { return aErrNone; }
  logger->running.store(false);
  return pthread_join(logger->thread, nullptr) == 0 ? aErrNone : aErrUnknown;
}

aErr aLogger_Destroy(aLogger** handle) {
  // A null or unrecognised handle counts as already destroyed.
  if (handle == nullptr || !sValid(*handle)) { return aErrNone; }
  aLogger* logger = *handle;
  // The thread still runs after a Disable from itself; freeing the record
  // under it would make its next loop read freed memory.
  if (sOnLoggerThread(logger)) { return aErrBusy; }
  const aErr result = aLogger_Disable(logger);
  if (result == aErrNone) {
    aFile_Close(&logger->file);
    logger->check = 0;
    delete logger;
    *handle = nullptr;
  }
  return result;
}
