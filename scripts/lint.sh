#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy (the checks of .clang-tidy) and cppcheck over the sources in
# src/, with the compile commands of a configured build folder (build/ unless
# given). Prints every finding and exits non-zero on any.
#   scripts/lint.sh [BUILD_FOLDER]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$(cd "${1:-$RUKANTA_ROOT/build}" && pwd)
if [ ! -f "$build/compile_commands.json" ]; then
    echo "No $build/compile_commands.json: configure the build first (./test does)." >&2
    exit 1
fi
cd "$RUKANTA_ROOT"

mapfile -t sources < <(find src -name '*.cpp' | sort)

status=0
echo "clang-tidy on ${#sources[@]} files"
printf '%s\n' "${sources[@]}" \
    | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null \
    || status=1

# cppcheck mistakes an element of a std::array of pointers, in a template, for
# an integer (CastIntegerToAddressAtReturn in control_array.h).
echo "cppcheck on the same files"
cppcheck --project="$build/compile_commands.json" --file-filter="$RUKANTA_ROOT/src/*" \
    --enable=warning,style,performance,portability --std=c++20 --library=qt \
    --suppress="CastIntegerToAddressAtReturn:$RUKANTA_ROOT/src/platform/control_array.h" \
    --inline-suppr --error-exitcode=1 --quiet -j "$(nproc)" \
    || status=1

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
