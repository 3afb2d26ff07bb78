#!/bin/sh
# Builds the Debian package of the program in build/ (configured by scripts/build.sh) and shows
# what it holds. The package ends up in build/, named updater_VERSION_ARCH.deb.
set -e
cd "$(dirname "$0")/.."
cmake --build build --target updater -j "$(nproc)"
cd build
cpack -G DEB
package=$(ls -t updater_*.deb | head -n 1)
dpkg-deb --info "$package"
dpkg-deb --contents "$package"
