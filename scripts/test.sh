#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows cross-build and its tests under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
jobs=$(nproc)

echo "== build" >&2
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DKELVOMAR_WERROR=ON

echo "== tests" >&2
ctest --test-dir "$build" --output-on-failure -j"$jobs"

echo "== Python binding (pip install ./python into a venv, then pytest)" >&2
venv="$build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv" >&2
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
  --force-reinstall "$root/python" >&2
# From the build tree, so the installed package is what gets imported.
(cd "$build" && KELVOMAR_TTS_LIBRARY="$build/bin/libkelvomar-tts.so.1" \
  "$venv/bin/python" -m pytest -p no:cacheprovider -q "$root/python/tests")

echo "== sanitizer build (ASan + UBSan)" >&2
# Without -Werror: GCC's flow analysis under -fsanitize=address reports
# maybe-uninitialized inside the standard library's own headers. The normal
# build above already holds the code to zero warnings.
BUILD_DIR="$build-asan" bash "$root/scripts/build.sh" -DKELVOMAR_WERROR=OFF -DKELVOMAR_SANITIZE=ON

echo "== tests under sanitizers" >&2
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$build-asan" --output-on-failure -j"$jobs"

echo "== Windows (mingw-w64 cross-build, tests under wine)" >&2
BUILD_DIR="$build" bash "$root/scripts/test-windows.sh"
