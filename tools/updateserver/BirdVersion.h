#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updatemirror {

// The version text that a BIRD file's descriptor block carries, cut the way the updater
// reads it (at most 15 characters, ended at the first space), so that a build list shows
// what the updater would show for the same file. Empty when the file is no BIRD file, is
// damaged, or has no descriptor: the file is still served, the list just has no version.
std::string BirdVersionText(const std::vector<uint8_t>& file);

}  // namespace updatemirror
