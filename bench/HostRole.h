#pragma once

#include <string>
#include <vector>

namespace bench {

// The host side of the link measurements, run by the benchmark as a child process of its own
// ("link-bench --host ..."), so that its CPU time and context switches are the link's alone.
// It prints its figures as "key value" lines on standard output.
//
//   idle tcp ADDRESS PORT SECONDS    a link to a module that sends nothing
//   idle serial PATH SECONDS         the same over a serial port
//   exchange ADDRESS PORT COUNT      COUNT requests, each waiting for its answer
//   line ROM_PORT                    a paced serial line to the emulated boot ROM (SerialLine.h)
int runHostRole(const std::vector<std::string>& arguments);

}  // namespace bench
