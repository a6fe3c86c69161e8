#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
jobs=$(nproc)

echo "== build" >&2
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DKELVOMAR_WERROR=ON

echo "== tests" >&2
ctest --test-dir "$build" --output-on-failure -j"$jobs"
