#!/usr/bin/env bash
# Configures and builds kelvomar-tts into BUILD_DIR (default: build).
# Usage: scripts/build.sh [--target NAME]... [CMAKE CONFIGURE ARGUMENTS...]
# Each --target NAME builds only that target (and what it needs); without
# one, everything is built. The other arguments go to CMake's configure step.
# Installs nothing: run scripts/setup.sh first (the test and demo scripts do),
# or pass -DONNXRUNTIME_ROOT=DIR for an ONNX Runtime of your own.
# JOBS: parallel build jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
configure=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
      targets+=(--target "$2"); shift 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
cmake -S "$root" -B "$build" "${configure[@]}" >&2
cmake --build "$build" -j"${JOBS:-$(nproc)}" "${targets[@]}" >&2
