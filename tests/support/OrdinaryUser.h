#pragma once

#include <functional>
#include <string>

// Runs `work` in a forked child as an ordinary user (UpdaterProcess::kChildId when the test
// runs as root, since root may open anything and ignores a port held exclusively), with an
// Updater and its display in place as during a run of the program, and answers the error lines
// that display received, each ending in "\n". The child is killed after 30 seconds.
std::string ErrorLinesAsOrdinaryUser(const std::function<void()>& work);
