#!/bin/sh
# Builds the libFuzzer targets with clang (ASan and UBSan throughout) and runs each on its
# checked-in seed corpus, tests/fuzz-corpus/TARGET, for SECONDS seconds (default 10: the smoke
# run CI does). New inputs go to a scratch directory, so the checked-in corpus never changes
# by itself; a crash leaves its input in build-fuzz/crashes and fails the run.
#
#   sh scripts/fuzz.sh                     # every target, 10 s each
#   sh scripts/fuzz.sh BirdFile_fuzz 600   # one target for ten minutes
#   FUZZ_RUNS=10000000 sh scripts/fuzz.sh all 3600
#                                          # every target for ten million executions, or
#                                          # an hour where it is slower than that
#
# Each run ends with a line "TARGET: N executions in S s", the figures docs/reliability.md keeps.
set -e
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-10}
build=${FUZZ_BUILD_DIR:-build-fuzz}
corpora=tests/fuzz-corpus

if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DUPDATER_FUZZ=ON -DUPDATER_SANITIZE=address,undefined >/dev/null
if [ "$target" = all ]; then
  cmake --build "$build" --target fuzz_targets -j "$(nproc)"
  targets=$(find tests -name '*_fuzz.cpp' -exec basename {} .cpp \; | sort)
else
  cmake --build "$build" --target "$target" -j "$(nproc)"
  targets=$target
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/crashes"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=""
for name in $targets; do
  program="$build/bin/$name"
  if [ ! -x "$program" ]; then
    echo "$name: no such fuzz target" >&2
    failed="$failed $name"
    continue
  fi
  mkdir -p "$scratch/$name" "$corpora/$name"
  runs=${FUZZ_RUNS:--1}
  if "$program" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
      "$scratch/$name" "$corpora/$name" >"$scratch/$name.log" 2>&1; then
    executed=$(sed -n "s/^stat::number_of_executed_units: *//p" "$scratch/$name.log")
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$scratch/$name.log")
    echo "$name: $executed executions in ${time:-?} s"
  else
    tail -n 40 "$scratch/$name.log" >&2
    echo "$name: FAILED (input kept in $build/crashes)" >&2
    failed="$failed $name"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets that failed:$failed" >&2
  exit 1
fi
