#pragma once

#include <string>

#include "Failure.h"

// HOME/.halvik/updater, the root of the per-user store; empty when the home directory
// can't be read.
std::string _build_updater_directory();

// Makes sure the store's root is a directory, creating it with its parents; the failure says
// why it can't be (no home directory, an entry in the way, a refusal of the system).
Failure _ensure_updater_directory(const std::string& path);
