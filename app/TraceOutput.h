#pragma once

#include <cstdio>
#include <string>

#include "Failure.h"

// Where the diagnostic trace of the run goes. The command line itself says where (-k), and
// reading it already traces, so the trace is held back until the words are read, then sent
// on, with everything after it, to standard error or to the file.
class TraceOutput {
 public:
  TraceOutput();
  // The trace goes nowhere afterwards; a file given is closed.
  ~TraceOutput();
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  // To the end of the file at path (created when missing) or, with an empty path, to standard
  // error. When the file can't be opened the failure names it and the trace held back goes
  // to standard error.
  Failure Direct(const std::string& path);

 private:
  void Release(FILE* destination);

  FILE* held_ = nullptr;
  char* heldBytes_ = nullptr;
  size_t heldLength_ = 0;
  FILE* file_ = nullptr;
};
