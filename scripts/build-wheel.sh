#!/usr/bin/env bash
# Builds the Python package as a wheel into OUTDIR, offline, with Debian's
# pip, setuptools and wheel (no build isolation, nothing downloaded).
#
#   build-wheel.sh OUTDIR            the wheel that carries the native library:
#                                    the build in BUILD_DIR (default: build),
#                                    installed and stripped, goes into
#                                    kelvomar_tts/_native/ with ONNX Runtime in
#                                    the directory below it where the library's
#                                    run path looks; tagged py3-none-<platform>
#   build-wheel.sh --pure OUTDIR     the pure ctypes package (py3-none-any),
#                                    which uses an installed library
#
# Prints the wheel's path as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
pure=0
if [ "${1:-}" = --pure ]; then pure=1; shift; fi
[ $# -eq 1 ] || { echo "usage: build-wheel.sh [--pure] OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvomar-wheel.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# A copy of the sources, so the build leaves nothing in the source tree.
mkdir "$stage/src"
cp "$root/python/pyproject.toml" "$root/python/setup.py" "$root/python/README.md" "$stage/src/"
# Our licence, which setuptools puts into the wheel's metadata.
cp "$root/LICENSE" "$stage/src/"
cp -r "$root/python/kelvomar_tts" "$stage/src/"
find "$stage/src" -name __pycache__ -prune -exec rm -rf {} +

if [ "$pure" -eq 0 ]; then
  cmake --install "$build" --prefix "$stage/prefix" --strip >"$stage/install.log" ||
    { cat "$stage/install.log" >&2; exit 1; }
  lib=$(find "$stage/prefix" -name libkelvomar-tts.so.1 -print -quit)
  [ -n "$lib" ] || { echo "build-wheel.sh: no libkelvomar-tts.so.1 in the install of $build" >&2; exit 1; }
  libdir=$(dirname "$lib")
  runtime_sub=kelvomar-tts
  native=$stage/src/kelvomar_tts/_native
  mkdir -p "$native/$runtime_sub"
  # Wheels hold no symbolic links: each library goes in once, under the name
  # the loader asks for (its SONAME).
  cp -L "$lib" "$native/"
  cp -L "$libdir/$runtime_sub/libonnxruntime.so.1" "$native/$runtime_sub/"
  # Whatever else travels with the runtime (its licence and notices).
  find "$libdir/$runtime_sub" -maxdepth 1 -type f ! -name 'libonnxruntime.so*' \
    -exec cp {} "$native/$runtime_sub/" \;
  # The wheel installs where the glibc is as new as the newest symbol version
  # its libraries ask for, and pip refuses it elsewhere.
  glibc=$(objdump -T "$native/libkelvomar-tts.so.1" "$native/$runtime_sub/libonnxruntime.so.1" |
    grep -o 'GLIBC_2\.[0-9]*' | sort -V | tail -n 1)
  case $(readelf -h "$native/libkelvomar-tts.so.1" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) arch=x86_64 ;;
    *AArch64*) arch=aarch64 ;;
    *) echo "build-wheel.sh: no wheel tag for $lib's machine" >&2; exit 1 ;;
  esac
  export KELVOMAR_WHEEL_PLATFORM="manylinux_2_${glibc#GLIBC_2.}_$arch"
fi

rm -f "$out"/kelvomar_tts-*.whl
/usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-deps --no-index \
  --wheel-dir "$out" "$stage/src" >&2
ls "$out"/kelvomar_tts-*.whl
