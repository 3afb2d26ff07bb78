#!/bin/sh
# Installs what is missing, builds and runs the whole test suite, then builds the Debian
# package.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
cd build
ctest -j2 --output-on-failure "$@"
# The link benchmark, small and short, only to show that it still runs (no thresholds).
./bin/link-bench --smoke --json link-bench-smoke.json
cd ..
sh scripts/package.sh
