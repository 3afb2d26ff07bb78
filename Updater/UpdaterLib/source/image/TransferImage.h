#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "BirdFile.h"
#include "Failure.h"
#include "UpdaterDisplayInterface.h"

// The checks an image passes before any of it goes to a module or a chip. Loading a file for a
// look at it stays lenient; sending it does not: a wrong header, damaged compression or blocks
// that do not add up to the payload mean the file is not what its maker wrote.
namespace transfer_image {

// Why an image was refused; what() names the file and the reason in one operator line, and the
// cause says exactly what in the file was wrong.
class Refused : public FailureError {
 public:
  Refused(const std::string& line, Failure cause) : FailureError(line, std::move(cause)) {}
};

// A file the operator named: it must be a readable regular file of a firmware file's size,
// pass BirdFile::VerifyFile, decompress and scan cleanly. Throws Refused otherwise.
std::unique_ptr<BirdFile> LoadFile(const std::string& path);

// LoadFile up to, not including, the block scan's verdict, for a look at what the blocks that
// were found hold before CheckBlocks judges them.
std::unique_ptr<BirdFile> ReadFile(const std::string& path);

// An image already loaded (from the store): throws Refused when its block scan did not
// account for the whole payload.
void CheckBlocks(const BirdFile& image);

// Why TryLoad gave no image.
struct LoadFault {
  bool refused = false;  // the operator was told the file and its fault at once
  std::string what;      // the thrower's own text
  Failure cause;         // for the operator, after the caller's own message
};

// The image load gives, or null when it throws, with fault saying why.
std::unique_ptr<BirdFile> TryLoad(UpdaterDisplayInterface& display,
                                  const std::function<std::unique_ptr<BirdFile>()>& load,
                                  LoadFault& fault);

}  // namespace transfer_image
