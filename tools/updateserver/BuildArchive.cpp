/*
 * Reads the served tree afresh on every call, using stat, opendir and stdio. Builds lists the
 * build files of one device. CurrentBuild combines that list with the optional "current" file.
 * File reads one build, and DeviceOf passes the root fingerprint table to FindSerial. Every path
 * is built from the serial and build numbers plus fixed names. Any failure becomes a MirrorError.
 */
#include "BuildArchive.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FingerprintTable.h"
#include "MirrorExchange.h"

namespace updatemirror {

namespace {

constexpr const char* kBirdSuffix = ".bird";
constexpr const char* kCurrentFile = "current";
constexpr const char* kFingerprintFile = "fingerprints";

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The build a directory entry holds, when its name is exactly what the updater's store would
// call that build: no leading zeros, so one build never has two files.
std::optional<uint32_t> BuildOfName(const std::string& name) {
  // Clamps the cut so a name shorter than ".bird" can't underflow. For example, "7.bird" gives
  // number "7", "07.bird" is refused for its zero, and ".bird" leaves an empty number.
  const size_t suffix = name.size() - std::min(name.size(), std::strlen(kBirdSuffix));
  if (name.compare(suffix, std::string::npos, kBirdSuffix) != 0) return std::nullopt;
  const std::string number = name.substr(0, suffix);
  if (number.empty() || number[0] == '0') return std::nullopt;
  // ParseBuild also refuses non-digits and anything above UINT32_MAX, so "x.bird" is not a build.
  return ParseBuild(number);
}

// Nothing when the path names no regular file; throws 500 when it does but can't be read.
// Answers name files below the root only: where the tree lives is no client's business.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& root,
                                                  const std::string& name) {
  const std::string path = root + "/" + name;
  if (!IsRegularFile(path)) return std::nullopt;
  // fclose runs on every exit, the throw below included. A failed fopen leaves the pointer null,
  // which both the read loop and the check after it see.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got = 0;
  while (file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  // A file that disappears between the stat and the fopen also ends here, as a 500.
  if (!file || std::ferror(file.get()))
    throw MirrorError(500, "cannot read " + name + ": " + std::strerror(errno));
  return bytes;
}

}  // namespace

BuildArchive::BuildArchive(std::string root) : root_(std::move(root)) {}

std::string BuildArchive::DeviceDirectory(uint32_t serial) const {
  const std::string name = SerialText(serial);
  if (!IsDirectory(root_ + "/" + name)) throw MirrorError(404, "unknown device " + name);
  return name;
}

std::vector<uint32_t> BuildArchive::Builds(uint32_t serial) const {
  const std::string name = DeviceDirectory(serial);
  const std::string directory = root_ + "/" + name;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) throw MirrorError(500, "cannot list " + name + ": " + std::strerror(errno));
  std::vector<uint32_t> builds;
  while (dirent* entry = readdir(listing.get())) {
    auto build = BuildOfName(entry->d_name);
    // The regular-file check drops directories and other entries that happen to be named like a
    // build. readdir returns entries in no set order, hence the sort.
    if (build && IsRegularFile(directory + "/" + entry->d_name)) builds.push_back(*build);
  }
  std::sort(builds.begin(), builds.end());
  return builds;
}

std::optional<uint32_t> BuildArchive::CurrentBuild(uint32_t serial) const {
  // Builds comes first, so a missing device directory throws 404 before the "current" file is
  // looked at, and the list is then ready for the check below.
  const std::vector<uint32_t> builds = Builds(serial);
  const std::string path = DeviceDirectory(serial) + "/" + kCurrentFile;
  auto named = ReadWholeFile(root_, path);
  if (!named) {
    if (builds.empty()) return std::nullopt;
    // With no "current" file, the highest build wins because the list is ascending: for example,
    // 5, 12, 40 gives 40.
    return builds.back();
  }
  // Announcing a build that can't then be fetched would only fail the download later.
  std::string text(named->begin(), named->end());
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  // Trims surrounding whitespace: "  42\n" becomes "42". A file of only whitespace becomes empty,
  // which ParseBuild refuses, so it is a 500.
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  auto build = ParseBuild(text);
  if (!build) throw MirrorError(500, path + " names no build");
  // binary_search depends on Builds returning its list sorted.
  if (!std::binary_search(builds.begin(), builds.end(), *build))
    throw MirrorError(500, path + " names build " + std::to_string(*build) + ", which has no file");
  return build;
}

std::vector<uint8_t> BuildArchive::File(uint32_t serial, uint32_t build) const {
  auto bytes =
      ReadWholeFile(root_, DeviceDirectory(serial) + "/" + std::to_string(build) + kBirdSuffix);
  if (!bytes)
    throw MirrorError(404, "no build " + std::to_string(build) + " for " + SerialText(serial));
  return *bytes;
}

std::optional<uint32_t> BuildArchive::DeviceOf(const Fingerprint& fingerprint) const {
  // The table sits at the root, not in a device directory. If it is missing, no device is known,
  // and that is not an error.
  auto table = ReadWholeFile(root_, kFingerprintFile);
  if (!table) return std::nullopt;
  return FindSerial(std::string(table->begin(), table->end()), fingerprint);
}

}  // namespace updatemirror
