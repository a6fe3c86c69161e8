#!/usr/bin/env bash
# Configures and builds kelvomar-tts into BUILD_DIR (default: build).
# Extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
cmake -S "$root" -B "$build" -DONNXRUNTIME_ROOT="$ort_root" "$@" >&2
cmake --build "$build" -j"$(nproc)" >&2
