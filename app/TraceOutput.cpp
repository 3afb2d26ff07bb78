/*
 * Holds the trace in an in-memory stream from construction until Direct names the real
 * destination. It then copies what was held to that destination before pointing Log at it, so
 * lines keep their order. When open_memstream fails, the trace goes straight to standard error.
 */
#include "TraceOutput.h"

#include <cerrno>
#include <cstdlib>

#include "Log.h"

TraceOutput::TraceOutput() {
  held_ = open_memstream(&heldBytes_, &heldLength_);
  Log::SetOutput(held_ != nullptr ? held_ : stderr);
}

TraceOutput::~TraceOutput() {
  // Log is detached first so nothing is written into a stream being closed; bytes still held are
  // dropped.
  Log::SetOutput(nullptr);
  if (held_ != nullptr) Release(nullptr);
  if (file_ != nullptr) fclose(file_);
}

Failure TraceOutput::Direct(const std::string& path) {
  Failure failure;
  if (!path.empty()) {
    file_ = fopen(path.c_str(), "a");
    if (file_ == nullptr) {
      failure = Failure::FromErrno(errno).Within(path);
    } else {
      // Unbuffered, so that a run ended by a signal loses no line.
      setvbuf(file_, nullptr, _IONBF, 0);
    }
  }
  FILE* destination = file_ != nullptr ? file_ : stderr;
  // Released before Log is repointed, so the held lines come out ahead of any new ones.
  if (held_ != nullptr) Release(destination);
  Log::SetOutput(destination);
  return failure;
}

void TraceOutput::Release(FILE* destination) {
  fclose(held_);
  held_ = nullptr;
  if (destination != nullptr && heldLength_ > 0) fwrite(heldBytes_, 1, heldLength_, destination);
  free(heldBytes_);
  heldBytes_ = nullptr;
  heldLength_ = 0;
}
