#pragma once

namespace bench {

// How long the send thread's 1 ms pause really lasts on this machine: the mean of that many
// timed sleeps, taken the way the engine sleeps (absolute deadline, 1 ns timer slack). A
// virtual machine wakes a sleeping thread late, so no sleeping pause can do better than this.
double measuredPauseSeconds(int count);

}  // namespace bench
