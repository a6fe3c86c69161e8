#!/usr/bin/env bash
# Configures and builds kelvomar-tts into BUILD_DIR (default: build). Extra
# arguments go to CMake's configure step. Installs nothing: run
# scripts/setup.sh first (the test and demo scripts do), or pass
# -DONNXRUNTIME_ROOT=DIR for an ONNX Runtime of your own.
# JOBS: parallel build jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" "$@" >&2
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2
