#pragma once

#include <chrono>
#include <string>

// The lock files of the store: advisory locks (flock) on files ".locks/NAME" below the store
// root, which the system releases when the process ends, however it ends.
namespace lock_file {

// Opens ".locks/NAME", making the directory and the file when missing; -1, noted in the trace,
// when it can't. A symbolic link planted there, or as ".locks", is not followed.
int Open(const std::string& storePath, const std::string& name);

enum class Outcome { kTaken, kBusy, kFailed };

// Takes the lock on fd if no other process holds it.
Outcome Try(int fd);
// Takes the lock on fd, waiting for it while another process holds it, for at most `longest`
// (kBusy when the wait ran out). A process that has given up may have a moment left in which the
// lock comes to it: it is let go again at once.
Outcome Await(int fd, std::chrono::milliseconds longest);

}  // namespace lock_file
