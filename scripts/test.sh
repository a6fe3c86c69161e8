#!/usr/bin/env bash
# Builds kelvomar-tts and runs its tests, by stage:
#
#   bash scripts/test.sh [STAGE...]
#
#   quick    the normal build (warnings are errors) and its unit tests: the
#            fast loop while developing
#   linux    the normal build and every test of it: unit, end to end (CLI,
#            service under load, install), reliability, fuzz corpora
#   python   the Python binding, installed into a venv, against the normal build
#   package  the Debian package and the wheels, tested in a fresh Debian 12 root
#   asan     the whole suite again under AddressSanitizer and
#            UndefinedBehaviorSanitizer
#   windows  the mingw-w64 cross-build and its tests under wine
#   arm64    the Linux aarch64 cross-build and its tests under qemu-aarch64
#   fuzz     the libFuzzer build (clang, ASan and UBSan), each target run for
#            FUZZ_SECONDS (default 30) on a scratch copy of its corpus
#   all      linux, python, package, asan, windows, arm64 and fuzz: the
#            default, and what CI runs
#
# With several stages (or all), every stage runs even when an earlier one
# failed, a summary gives each stage's result and time, and the exit status is
# non-zero when any stage failed. Each stage installs what it needs first
# (scripts/setup.sh). A stage that cannot run on this machine says why and
# exits with status 77; the summary lists it as skipped.
#
# Build directories: BUILD_DIR (default build/), BUILD_DIR-deb, BUILD_DIR-asan,
# BUILD_DIR-windows, BUILD_DIR-arm64 and BUILD_DIR-fuzz. JOBS: parallel jobs (default: the
# number of processors).
#
# Adding a stage: write a function stage_NAME below, and list NAME in
# all_stages if CI should run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
# Absolute: the Python stage runs from inside it, and wine refuses a relative
# prefix.
mkdir -p "$build" && build=$(cd "$build" && pwd)
export JOBS="${JOBS:-$(nproc)}"

all_stages=(linux python package asan windows arm64 fuzz)

# The normal build, which quick, linux and python share.
build_normal() {
  local ort_root node_modules
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  node_modules=$(bash "$root/scripts/setup.sh" --node-modules | tail -n 1)
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root" -DKELVOMAR_WERROR=ON \
    -DKELVOMAR_NODE_MODULES="$node_modules"
}

stage_quick() {
  build_normal
  ctest --test-dir "$build" --output-on-failure -j"$JOBS" -L '^unit$'
}

stage_linux() {
  build_normal
  ctest --test-dir "$build" --output-on-failure -j"$JOBS"
}

stage_python() {
  build_normal
  # The Python the build's tests use (KELVOMAR_PYTHON), with its packages.
  local python venv="$build/python-venv"
  python=$(sed -n 's/^KELVOMAR_PYTHON:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv" >&2
  "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps \
    --force-reinstall "$root/python" >&2
  # From the build tree, so the installed package is what gets imported; its
  # temporary files in the build tree too, not in /tmp.
  (cd "$build" && KELVOMAR_TTS_LIBRARY="$build/bin/libkelvomar-tts.so.1" \
    "$venv/bin/python" -m pytest -p no:cacheprovider -q \
    --basetemp "$build/pytest-tmp" "$root/python/tests")
}

stage_package() {
  build_normal
  BUILD_DIR="$build" bash "$root/scripts/test-package.sh"
}

stage_asan() {
  local ort_root asan="$build-asan"
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  # Without -Werror: GCC's flow analysis under -fsanitize=address reports
  # maybe-uninitialized inside the standard library's own headers. The normal
  # build already holds the code to zero warnings.
  BUILD_DIR="$asan" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root" \
    -DKELVOMAR_WERROR=OFF -DKELVOMAR_SANITIZE=ON
  # The full unwinder on every allocation lets the leak rules for espeak-ng
  # reach our frames beneath its frame-pointer-less code (see lsan.supp); 16
  # frames cover the deepest of them with room to spare and keep its cost down.
  local asan_options="abort_on_error=1:strict_string_checks=1"
  ASAN_OPTIONS="$asan_options:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=16" \
  LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$asan" --output-on-failure -j"$JOBS" -E '^http_service_under_load$'
  # The load test times the service's stop up to its exit, which here would
  # also time the exit-time leak check and the full unwinder; it runs on its
  # own with address and undefined-behaviour checks only (every other test
  # checks leaks).
  ASAN_OPTIONS="$asan_options:detect_leaks=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$asan" --output-on-failure -R '^http_service_under_load$'
}

stage_windows() {
  local ort_root windows="$build-windows"
  ort_root=$(bash "$root/scripts/setup.sh" --windows | tail -n 1)
  cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DONNXRUNTIME_ROOT="$ort_root" -DKELVOMAR_WERROR=ON >&2
  # The test programs list their cases under wine while they are built, so
  # the prefix is made first.
  bash "$root/tests/windows/wine-run.sh" "$windows/wineprefix"
  cmake --build "$windows" -j"$JOBS" >&2
  ctest --test-dir "$windows" --output-on-failure -j"$JOBS"
}

stage_arm64() {
  local ort_root arm64="$build-arm64"
  ort_root=$(bash "$root/scripts/setup.sh" --arm64 | tail -n 1)
  # Every test program runs through qemu-run.sh, which needs a mount
  # namespace of its own (root, or an unprivileged user namespace). Without
  # one the stage cannot run here; a missing qemu is a failed set-up.
  local status=0
  bash "$root/tests/arm64/qemu-run.sh" --check || status=$?
  if [ "$status" -eq 1 ]; then
    echo "== arm64: SKIPPED, the tests cannot run under qemu on this machine (above)" >&2
    exit 77
  fi
  [ "$status" -eq 0 ] || exit "$status"
  cmake -S "$root" -B "$arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" \
    -DONNXRUNTIME_ROOT="$ort_root" -DKELVOMAR_WERROR=ON >&2
  cmake --build "$arm64" -j"$JOBS" >&2
  ctest --test-dir "$arm64" --output-on-failure -j"$JOBS"
}

stage_fuzz() {
  local ort_root fuzz="$build-fuzz"
  ort_root=$(bash "$root/scripts/setup.sh" --fuzz | tail -n 1)
  # The whole tree builds, library and tools included, as tests/fuzz/README.md
  # tells a developer to build it.
  BUILD_DIR="$fuzz" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKELVOMAR_BUILD_FUZZ=ON -DKELVOMAR_BUILD_TESTS=OFF -DKELVOMAR_SANITIZE=ON
  local seconds="${FUZZ_SECONDS:-30}" target name pids=() names=() failed=0 i
  for target in "$fuzz"/bin/fuzz_*; do
    name=${target##*/fuzz_}
    # A scratch copy, so that what the fuzzer adds stays out of the committed
    # corpus; the targets run side by side, one core each.
    rm -rf "$fuzz/corpus-$name" && cp -r "$root/tests/fuzz/corpus/$name" "$fuzz/corpus-$name"
    (cd "$fuzz" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
      "corpus-$name" >"$fuzz/fuzz-$name.log" 2>&1) &
    pids+=($!)
    names+=("$name")
  done
  [ "${#pids[@]}" -gt 0 ] || { echo "== fuzz: no targets were built" >&2; exit 1; }
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "== fuzz ${names[$i]}: $(grep -m1 '^stat::number_of_executed_units' \
        "$fuzz/fuzz-${names[$i]}.log" | awk '{print $2}') runs in $seconds s, nothing found" >&2
    else
      echo "== fuzz ${names[$i]}: FOUND a fault (its log follows; the input is in $fuzz)" >&2
      tail -n 60 "$fuzz/fuzz-${names[$i]}.log" >&2
      failed=1
    fi
  done
  exit "$failed"
}

usage() {
  echo "usage: scripts/test.sh [STAGE...]; stages: quick ${all_stages[*]} all" >&2
  exit 2
}

stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=(all)
expanded=()
for stage in "${stages[@]}"; do
  if [ "$stage" = all ]; then
    expanded+=("${all_stages[@]}")
  elif declare -F "stage_$stage" >/dev/null; then
    expanded+=("$stage")
  else
    echo "test.sh: unknown stage '$stage'" >&2
    usage
  fi
done

if [ "${#expanded[@]}" -eq 1 ]; then
  echo "== $expanded" >&2
  "stage_$expanded"
  exit 0
fi

# Each stage in a process of its own, so a failure ends that stage only.
summary=()
failed=0
for stage in "${expanded[@]}"; do
  start=$(date +%s)
  status=0
  BUILD_DIR="$build" bash "$0" "$stage" || status=$?
  case "$status" in
    0) result=passed ;;
    77) result=skipped ;;
    *) result=FAILED; failed=1 ;;
  esac
  summary+=("$(printf '%-8s %-7s %5d s' "$stage" "$result" $(($(date +%s) - start)))")
done
echo "== summary" >&2
printf '%s\n' "${summary[@]}" >&2
exit "$failed"
