#!/bin/sh
# Runs one test in a throwaway home, settings folder and current folder, so no
# test touches a real user's files or another test's.
set -eu
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/rukanta-test.XXXXXX")
trap 'chmod -R u+rwx "$sandbox" 2>/dev/null; rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/work" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_RUNTIME_DIR="$sandbox/runtime"
export XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CACHE_HOME="$sandbox/home/.cache"
export TMPDIR="$sandbox"
cd "$sandbox/work"
"$@"
