/*
 * Scans a fingerprint table line by line, skipping blank and "#" lines. Each line is split at its
 * last blank into the chip words and a serial. It returns the serial of the first line whose chip
 * equals the given fingerprint.
 */
#include "FingerprintTable.h"

#include <sstream>

namespace updatemirror {

std::optional<uint32_t> FindSerial(const std::string& table, const Fingerprint& fingerprint) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // The fingerprint reader wants exactly four words: the last one is the serial number.
    const size_t last = line.find_last_not_of(" \t\r");
    // For "1 2 3 4 40F5849A\r", last stops at the final "A", and the split is the space before it,
    // giving chip "1 2 3 4".
    const size_t split = line.find_last_of(" \t", last);
    // A line with only one word has its only blank before first, or none at all, so it is skipped.
    if (split == std::string::npos || split < first) continue;
    auto chip = ParseFingerprint(line.substr(first, split - first));
    auto serial = ParseSerial(line.substr(split + 1, last - split));
    if (chip && serial && *chip == fingerprint) return serial;
  }
  return std::nullopt;
}

}  // namespace updatemirror
