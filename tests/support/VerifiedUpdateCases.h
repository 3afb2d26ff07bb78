#pragma once

// How a module may come back from the reboot that ends an update, and what the program then
// says: one list for the update tests of every transport. The module runs build 99528558,
// version 2.1.7 before the update; the image names build 4321, version 2.3.17.

#include <cstdint>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "LoaderAccess.h"

struct VerifiedUpdateCase {
  const char* name;
  uint32_t firmwareBuild;  // what the image's firmware reports, whatever its descriptor says
  bool descriptor;         // without one there is nothing to compare: coming back is enough
  bool oldFirmware;        // the module comes back running what it ran before
  bool gone;               // the module never comes back
  const char* error;       // null: the update succeeds

  // The image to send, made from the tests' usual image (with the firmware marker).
  birdwriter::FirmwareOptions Image(birdwriter::FirmwareOptions image) const {
    birdwriter::FirmwareOptions firmware = image;
    firmware.build = firmwareBuild;
    image.marker = false;
    image.image = birdwriter::FirmwareImage(firmware);
    image.descriptor = descriptor;
    return image;
  }
  // The module's loader: the usual one, coming back as the case says.
  virtualmodule::LoaderFaults Loader(virtualmodule::LoaderFaults faults) const {
    faults.oldFirmwareAfterReboot = oldFirmware;
    faults.goneAfterReboot = gone;
    return faults;
  }
  // The update of the image at path; an image without a descriptor has no model to check
  // either, hence -OVERRIDE.
  std::vector<std::string> Arguments(const std::string& path, const std::string& server) const {
    std::vector<std::string> arguments = {"-U", "-d", "40F5849A", "-f", path, "-u", server};
    if (!descriptor) arguments.push_back("-OVERRIDE");
    return arguments;
  }
};

inline const VerifiedUpdateCase kVerifiedUpdateCases[] = {
    {"new firmware", 4321, true, false, false, nullptr},
    {"old firmware", 4321, true, true, false,
     "Update not verified: module [40F5849A] came back running build 99528558, version 2.1.7, "
     "expected build 4321, version 2.3.17\n"},
    {"another build", 5555, true, false, false,
     "Update not verified: module [40F5849A] came back running build 5555, version 2.3.17, "
     "expected build 4321, version 2.3.17\n"},
    {"never back", 4321, true, false, true,
     "Update not verified: module [40F5849A] did not come back within 30 s of its reboot "
     "(expected build 4321, version 2.3.17)\n"},
    {"no descriptor", 4321, false, true, false, nullptr},
};
