/*
 * Creates a fresh directory under /tmp, hands its path to handToChild, and on destruction removes
 * it and everything in it, ignoring any error.
 */
#include "Scratch.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"

namespace bench {

Scratch::Scratch() {
  char pattern[] = "/tmp/link-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
  handToChild(path_);
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
