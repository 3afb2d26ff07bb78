#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QueryValues.h"

namespace updatemirror {

// The serial number of the device that carries a chip, from the text of a fingerprint table:
// one chip a line, "W0 W1 W2 W3 SERIAL" in hexadecimal; blank lines and lines starting with
// "#" are skipped. A line that doesn't read as five words is skipped too, so one typo costs
// that chip only; the first matching line wins.
std::optional<uint32_t> FindSerial(const std::string& table, const Fingerprint& fingerprint);

}  // namespace updatemirror
