#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QueryValues.h"

namespace updatemirror {

// The served directory:
//   ROOT/SERIAL/BUILD.bird   the builds of one device (SERIAL as "%08X", BUILD decimal
//                            without leading zeros, as the updater's store names them)
//   ROOT/SERIAL/current      optional: the number of the current build; else the highest
//   ROOT/fingerprints        optional: chip fingerprints and their devices (FingerprintTable.h)
// Everything is read afresh on every call, so an operator may change the tree while the
// mirror runs. Failures throw MirrorError: 404 for what isn't there, 500 for a tree that
// contradicts itself or can't be read.
class BuildArchive {
 public:
  explicit BuildArchive(std::string root);

  // Ascending. Throws 404 when the device has no directory.
  std::vector<uint32_t> Builds(uint32_t serial) const;
  // Nothing when the device has a directory but no builds.
  std::optional<uint32_t> CurrentBuild(uint32_t serial) const;
  // The file's bytes. Throws 404 when the device or the build isn't there.
  std::vector<uint8_t> File(uint32_t serial, uint32_t build) const;
  // The device that carries the chip; nothing when the table doesn't list it.
  std::optional<uint32_t> DeviceOf(const Fingerprint& fingerprint) const;

 private:
  // The device's directory name below the root; throws 404 when there is none.
  std::string DeviceDirectory(uint32_t serial) const;

  std::string root_;
};

}  // namespace updatemirror
