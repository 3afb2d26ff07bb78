/*
 * Sends every report of the core through its outcome recorder and points the access hints at that
 * recorder while the Updater lives; the destructor clears the pointer again.
 */
#include "Updater.h"

#include "AccessHints.h"
#include "BootRomChip.h"
#include "Updater_Recovery.h"

Updater::Updater(const std::string& serverURL, const std::string& updaterDirectory,
                 UpdaterDisplayInterface& display)
    : recorder_(display),
      serverURL(serverURL),
      updaterDirectory(updaterDirectory),
      display(recorder_),
      chips_(_boot_rom_chips(recorder_, *this)) {
  access_hints::SetDisplay(&recorder_);
}

Updater::~Updater() { access_hints::SetDisplay(nullptr); }
