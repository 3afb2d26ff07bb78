#!/bin/sh
# The suite again under the sanitizers, after the plain run of scripts/test.sh:
#   - every test but the slow ones, built with ASan and UBSan (leaks reported, the first
#     undefined behaviour stops the test);
#   - the tests that run threads (link engine, packet FIFOs, streams, discovery, the download
#     worker, the module API), built with TSan.
# Each build has its own directory, build-asan and build-tsan (or $ASAN_BUILD_DIR and
# $TSAN_BUILD_DIR). Extra arguments go to ctest.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc)
asan=${ASAN_BUILD_DIR:-build-asan}
tsan=${TSAN_BUILD_DIR:-build-tsan}

# The sanitizer builds compile everything again with other flags; ccache (when installed)
# keeps that to the changed files from one CI run to the next, wherever the clone is.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:second_deadlock_stack=1"

cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATER_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j "$jobs"
(cd "$asan" && ctest -j "$jobs" -LE slow --output-on-failure "$@")

# Test executables whose code under test runs more than one thread. Only these are built;
# ctest lists the others as NOT_BUILT, which are left out, as is the example built outside.
threaded="unix_link_test unix_link_usb_test unix_packetfifo_test aStream_test
  aStreamsocket_test unix_streamserial_test unix_streamusb_usb_test unix_discovery_netns_test
  aLogger_test LinkStream_test LinkResync_test Module_test VirtualModuleTcp_test Updater_Builds_test
  HTTPRequest_test StoreTurn_test"
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=thread >/dev/null
present=""
for name in $threaded; do
  [ -n "$(find tests -name "$name.cpp")" ] && present="$present $name"
done
# shellcheck disable=SC2086
cmake --build "$tsan" -j "$jobs" --target $present
(cd "$tsan" && ctest -j "$jobs" -LE slow -E "_NOT_BUILT|stream_samples_outside_build" \
  --output-on-failure "$@")
