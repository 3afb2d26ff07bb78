/*
 * Loads an operator's bird file under strict checks, turning each problem into a Refused whose
 * message names the file and whose cause carries the detail. ReadFile checks the file's kind and
 * size with stat, then its header, then inflates it. CheckBlocks judges the block scan on its own,
 * and LoadFile runs both. TryLoad wraps any loader and turns what it throws into a LoadFault.
 */
#include "TransferImage.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace transfer_image {

namespace {

// `reason` completes the operator's line; the cause carries the same reason unless the fault was
// found deeper down and says more.
[[noreturn]] void _refuse(const std::string& path, const std::string& reason, Failure cause) {
  // The cause is tagged with the path, so both the operator line and the cause name the file.
  throw Refused("Refusing bird file " + path + ": " + reason, std::move(cause.Within(path)));
}

[[noreturn]] void _refuse(const std::string& path, aErr code, const std::string& reason) {
  _refuse(path, reason, Failure(code, reason));
}

const char* _kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Asked before the file is opened: opening a FIFO for reading waits for a writer forever.
void _check_kind_and_size(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    // The errno text serves as both the operator's reason and the cause.
    const Failure failure = Failure::FromErrno(errno);
    _refuse(path, failure.Text(), failure);
  }
  if (!S_ISREG(status.st_mode)) {
    _refuse(path, aErrMode, std::string("it is ") + _kind(status.st_mode));
  }
  if (status.st_size == 0) _refuse(path, aErrSize, "the file is empty");
  // With MAX_FILE_SIZE at 64 MiB, a file of 67108865 bytes is refused here.
  if (uint64_t(status.st_size) > BirdFile::MAX_FILE_SIZE) {
    _refuse(path, aErrSize,
            "the file is too large (" + std::to_string(status.st_size) +
                " bytes; a firmware file holds at most " + std::to_string(BirdFile::MAX_FILE_SIZE) +
                ")");
  }
}

}  // namespace

std::unique_ptr<BirdFile> LoadFile(const std::string& path) {
  std::unique_ptr<BirdFile> image = ReadFile(path);
  CheckBlocks(*image);
  return image;
}

std::unique_ptr<BirdFile> ReadFile(const std::string& path) {
  _check_kind_and_size(path);
  const Failure header = BirdFile::CheckHeader(path);
  if (header.Failed()) _refuse(path, header.Text(), header);
  std::unique_ptr<BirdFile> image;
  try {
    // The header has already passed, so a FailureError from the constructor is put down to the
    // compressed stream; its cause is kept whole.
    image = std::make_unique<BirdFile>(path);
  } catch (const FailureError& failed) {
    // The cause already names the file.
    throw Refused("Refusing bird file " + path + ": its compressed data is truncated or damaged",
                  failed.Cause());
  }
  return image;
}

void CheckBlocks(const BirdFile& image) {
  if (!image.GetScanProblem().empty()) {
    _refuse(image.GetFilename(), aErrParse, image.GetScanProblem());
  }
}

std::unique_ptr<BirdFile> TryLoad(UpdaterDisplayInterface& display,
                                  const std::function<std::unique_ptr<BirdFile>()>& load,
                                  LoadFault& fault) {
  try {
    return load();
  } catch (const Refused& refused) {
    // Refused is caught before FailureError, from which it derives. Only a Refused is shown here,
    // and fault.refused tells the caller not to show it again.
    display.message(UpdaterDisplayInterface::ERROR, "%s", refused.what());
    fault = {true, refused.what(), refused.Cause()};
  } catch (const FailureError& failed) {
    fault = {false, failed.what(), failed.Cause()};
  } catch (const std::exception& e) { fault = {false, e.what(), Failure(aErrUnknown, e.what())}; }
  return nullptr;
}

}  // namespace transfer_image
