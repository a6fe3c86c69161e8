#!/usr/bin/env bash
# Cross-builds kelvomar-tts.dll and kelvomar-tts.exe for 64-bit Windows with
# mingw-w64 and runs the Windows test suite under wine: the portable unit
# tests, a Windows host of the DLL with a fake espeak-ng.dll, the command-line
# host and the HTTP service. Installs what is missing first.
#
# Build directory: $WINDOWS_BUILD_DIR, else ${BUILD_DIR:-build}-windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${WINDOWS_BUILD_DIR:-${BUILD_DIR:-$root/build}-windows}"
# Absolute: its wine prefix is handed to wine, which refuses a relative
# WINEPREFIX.
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=$(nproc)
t0=$(date +%s)

ort_root=$(bash "$root/scripts/setup.sh" --windows | tail -n 1)

echo "== Windows cross-build (mingw-w64)" >&2
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DONNXRUNTIME_ROOT="$ort_root" -DKELVOMAR_WERROR=ON >&2
# The test programs list their cases under wine while they are built, so the
# prefix is made first.
bash "$root/tests/windows/wine-run.sh" "$build/wineprefix"
t1=$(date +%s)
cmake --build "$build" -j"$jobs" >&2
t2=$(date +%s)

echo "== Windows tests under wine" >&2
ctest --test-dir "$build" --output-on-failure -j"$jobs"
t3=$(date +%s)

echo "== Windows: set-up and wine prefix $((t1 - t0)) s, build $((t2 - t1)) s, tests $((t3 - t2)) s" >&2
