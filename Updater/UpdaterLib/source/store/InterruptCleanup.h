#pragma once

#include <string>

// What an interrupted run must not leave behind, kept where a signal handler can reach it
// without locks or allocation: the files being written (temporary and partial files, which an
// interruption would otherwise leave in the store), and a notice the operator must see when
// the run ends in the middle of a step that leaves a module half done.
namespace interrupt_cleanup {

// Call before the file is created, and Forget once it has been renamed or removed. False when
// the path can't be kept (too long, or too many files at once); the file is then not removed.
bool Remember(const std::string& path);
void Forget(const std::string& path);

// One line, shown only by Finish; a later notice replaces an earlier one.
void SetNotice(const std::string& text);
void ClearNotice();

// Async-signal-safe: removes the remembered files and writes the notice, if any, with its
// line end to the descriptor.
void Finish(int fd);

}  // namespace interrupt_cleanup
