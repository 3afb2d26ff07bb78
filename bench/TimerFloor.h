#pragma once

namespace bench {

struct PauseFigures {
  // A plain 1 ms sleep (absolute deadline, 1 ns timer slack): what this machine's timer gives.
  double sleepSeconds;
  // The send thread's pause after a packet, which learns how late the timer wakes it.
  double engineSeconds;
};

// The mean of that many timed 1 ms pauses of each kind. A virtual machine wakes a sleeping
// thread late; the engine's pause makes up for it, and the stage is measured against both.
PauseFigures measuredPauses(int count);

}  // namespace bench
