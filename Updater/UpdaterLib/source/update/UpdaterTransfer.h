#pragma once

#include "BirdFile.h"
#include "Module.h"
#include "UpdaterDisplayInterface.h"
#include "aError.h"

// The two stages of moving an image into a module through its loader, shared by the update
// and the recovery flows. Each stage fails when any of its blocks fails, so a module is never
// told to start a loader or reboot into firmware it did not receive whole.

// Sends the loader blocks (type 0) and starts the loader. A LOAD that times out is taken as
// started: a module that restarts at once never answers it.
aErr _transfer_loader(UpdaterDisplayInterface& display, Halvik::Zepric::Module& module,
                      const BirdFile& image);

// From the start of the loader until the module reboots into its new firmware it runs no
// firmware: a run interrupted then tells the operator that the update has to be run again.
void _note_module_without_firmware();

// Sends the firmware blocks (type 1) piece by piece and reboots the module.
aErr _transfer_firmware(UpdaterDisplayInterface& display, Halvik::Zepric::Module& module,
                        const BirdFile& image);
