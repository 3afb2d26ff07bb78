#include "Updater.h"

#include "AccessHints.h"

Updater::Updater(const std::string& serverURL, const std::string& updaterDirectory,
                 UpdaterDisplayInterface& display)
    : serverURL(serverURL), updaterDirectory(updaterDirectory), display(display) {
  access_hints::SetDisplay(&display);
}

Updater::~Updater() { access_hints::SetDisplay(nullptr); }
