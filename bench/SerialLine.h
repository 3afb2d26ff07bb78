#pragma once

#include <string>

namespace bench {

// The serial line between the updater and the emulated boot ROM, run as the host role
// "line ROM_PORT". A pseudo-terminal carries bytes at once, so a run over it alone would not
// take a real line's time: this gives the updater a pseudo-terminal of its own and passes what
// the updater writes on to the ROM's terminal one character time (10 bits) after another, at
// the rate the updater set on its end (and sets the ROM's terminal to that rate, which is how
// the ROM sees it). The ROM's answers pass at once, as the ROM paces them itself (--pacing).
// Prints "ready /dev/pts/N" and relays until it is ended.
int runSerialLine(const std::string& romPort);

}  // namespace bench
