#!/usr/bin/env bash
# Builds the Debian packages libkelvomar-tts1, libkelvomar-tts-dev and
# kelvomar-tts (NAME_VERSION-REVISION_ARCH.deb): a release build for the prefix
# /usr in BUILD_DIR (default: build-deb), packed by CPack. Extra arguments go
# to CMake's configure step. Prints the packages' paths, one a line, last. JOBS: parallel build jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build-deb}"
ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
cmake -S "$root" -B "$build" -DONNXRUNTIME_ROOT="$ort_root" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKELVOMAR_BUILD_TESTS=OFF -DKELVOMAR_BUILD_TOOLS=ON \
  -DKELVOMAR_CLI_SOURCE_VOICE=OFF -DKELVOMAR_DEBIAN_PACKAGE=ON "$@" >&2
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/*.deb
