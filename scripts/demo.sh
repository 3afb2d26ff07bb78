#!/bin/sh
# Installs what is missing, builds, and shows the tool's whole firmware cycle (discover, list
# the builds, download, update, discover the new build) against a virtual router module and a
# local update mirror on a private network (a network namespace, so discovery never leaves this
# machine). Ends with status 0 only when the module runs the new build.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
if ! unshare -n true 2>/dev/null; then
  echo "the demo needs root to make a private network namespace; showing the help instead" >&2
  exec ./build/bin/updater -h
fi
exec sh tests/wrappers/run-in-netns.sh sh scripts/demo-network.sh
