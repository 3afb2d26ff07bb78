#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace updatemirror {

// Values from requests and from the served tree are checked here before they name anything
// on disk. What passes is a number, and paths are built from the number, never from the
// text, so no request can reach outside the served directory.

using Fingerprint = std::array<uint32_t, 4>;

// 1 to 8 hexadecimal digits, either case.
std::optional<uint32_t> ParseSerial(const std::string& text);
// Decimal digits only, 1 to 4294967295 (0 names no build).
std::optional<uint32_t> ParseBuild(const std::string& text);
// Four words of 1 to 8 hexadecimal digits separated by spaces.
std::optional<Fingerprint> ParseFingerprint(const std::string& text);

// The directory name of a device, as the updater's own store names it: "%08X".
std::string SerialText(uint32_t serial);

}  // namespace updatemirror
