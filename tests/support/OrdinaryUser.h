#pragma once

#include <functional>
#include <string>

// Runs `work` on a thread of its own as an ordinary user (UpdaterProcess::kChildId when the test
// runs as root, since root may open anything and ignores a port held exclusively), with an
// Updater and its display in place as during a run of the program, and answers the error lines
// that display received, each ending in "\n". Only that thread changes its credentials: the
// test's emulation threads go on as they were.
std::string ErrorLinesAsOrdinaryUser(const std::function<void()>& work);
