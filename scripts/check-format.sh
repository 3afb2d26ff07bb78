#!/bin/sh
# Fails, naming the files, when a C or C++ file of the project differs from .clang-format's
# style. Run scripts/check-format.sh --fix to reformat them in place.
set -e
cd "$(dirname "$0")/.."
files=$(git ls-files '*.c' '*.cpp' '*.h')
if [ "$1" = "--fix" ]; then
  clang-format-14 -i $files
else
  clang-format-14 --dry-run --Werror $files
fi
