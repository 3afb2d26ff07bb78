#include "Updater.h"

#include "AccessHints.h"
#include "BootRomChip.h"
#include "Updater_Recovery.h"

Updater::Updater(const std::string& serverURL, const std::string& updaterDirectory,
                 UpdaterDisplayInterface& display)
    : serverURL(serverURL),
      updaterDirectory(updaterDirectory),
      display(display),
      chips_(_boot_rom_chips(display, *this)) {
  access_hints::SetDisplay(&display);
}

Updater::~Updater() { access_hints::SetDisplay(nullptr); }
