#pragma once

#include <string>

// Standard output kept for one machine-readable JSON document written at the end of the run.
// The layers below print a few lines of their own to standard output; once the output is
// reserved those land on standard error, so the JSON document is the only thing a reader parses.
class DocumentOutput {
 public:
  DocumentOutput() = default;
  ~DocumentOutput();
  DocumentOutput(const DocumentOutput&) = delete;
  DocumentOutput& operator=(const DocumentOutput&) = delete;

  // From now on file descriptor 1 is standard error; only Write reaches the real standard
  // output. When the descriptors can't be moved, standard output is left as it was.
  void Reserve();
  void Write(const std::string& document);

 private:
  int fd_ = -1;  // the real standard output once reserved
};
