#pragma once

#include <cstdint>

#include "BirdFile.h"
#include "Module.h"
#include "UpdaterDisplayInterface.h"

// A module that was sent its new firmware and rebooted has not necessarily started it: it
// may stay away, or come back running what it ran before. The update counts only once the
// module is back and reports the build and version the image's descriptor names.

// How long a rebooted module has to come back.
constexpr uint32_t kVerifyWaitMS = 30000;

// Waits for the module to come back over the transport it was updated on (through its router
// again when it sits behind one), then compares its firmware build and version with the
// image's descriptor; an image without a descriptor only needs the module back. True when it
// matches. Tells the operator what was expected and what was found when it does not; details
// go to the trace. Turns the display's spinner while it waits. runningBuild, when given,
// receives the build the module came back with (left alone when it did not come back).
bool _verify_update(UpdaterDisplayInterface& display, Halvik::Zepric::Module& target,
                    const BirdFile& image, uint32_t serialNumber, uint32_t routerSerialNumber,
                    uint32_t waitMS = kVerifyWaitMS, uint32_t* runningBuild = nullptr);
