#pragma once

// How a virtual firmware image tells the virtual module which build and version it is, since
// the image bytes themselves mean nothing to it: twelve bytes anywhere in the image, the four
// ASCII bytes "VMFW", the build number and the packed version (major in the top 4 bits, minor
// in the next 4, patch in the low 24), both big-endian. bird-writer puts one into the firmware
// images it writes when asked; after a reboot the module reports the first one in its flash.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace virtualmodule {

constexpr std::array<uint8_t, 4> kFirmwareMarkerMagic = {'V', 'M', 'F', 'W'};
constexpr size_t kFirmwareMarkerSize = 12;

struct FirmwareMarker {
  uint32_t build = 0;
  uint32_t packedVersion = 0;
};

inline std::array<uint8_t, kFirmwareMarkerSize> encodeFirmwareMarker(const FirmwareMarker& marker) {
  std::array<uint8_t, kFirmwareMarkerSize> bytes{};
  std::copy(kFirmwareMarkerMagic.begin(), kFirmwareMarkerMagic.end(), bytes.begin());
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = uint8_t(marker.build >> (24 - 8 * i));
    bytes[8 + i] = uint8_t(marker.packedVersion >> (24 - 8 * i));
  }
  return bytes;
}

// The first whole marker in the bytes, if any.
inline std::optional<FirmwareMarker> findFirmwareMarker(const uint8_t* bytes, size_t count) {
  const uint8_t* end = bytes + count;
  const uint8_t* found =
      std::search(bytes, end, kFirmwareMarkerMagic.begin(), kFirmwareMarkerMagic.end());
  if (size_t(end - found) < kFirmwareMarkerSize) return std::nullopt;
  FirmwareMarker marker;
  for (int i = 0; i < 4; ++i) {
    marker.build = (marker.build << 8) | found[4 + i];
    marker.packedVersion = (marker.packedVersion << 8) | found[8 + i];
  }
  return marker;
}

}  // namespace virtualmodule
