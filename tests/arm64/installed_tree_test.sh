#!/usr/bin/env bash
# Installs an aarch64 build into a fresh prefix and runs its CLI under qemu
# on a root that holds only what an arm64 Debian 12 machine with the packages
# docs/arm64.md names installed has (espeak-ng, expat and the encoders'
# libraries): those packages and what they depend on (with the C and C++
# runtimes every Debian system has), taken from this machine's arm64
# multiarch packages. The host's own arm64 libraries are hidden from the
# program, so whatever the tree needs beyond that root shows up as a failure.
#
#   installed_tree_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
cmake_bin=${CMAKE_COMMAND:-cmake}
python=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvomar-arm64-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
root=$work/root

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== install into $prefix"
"$cmake_bin" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

echo "== root of espeak-ng, expat, the encoders' libraries and the base runtimes"
packages=$("$python" "$here/debian_root.py" "$root" arm64 \
           libespeak-ng1 espeak-ng-data libexpat1 libflac12 libopusenc0 libmp3lame0 \
           libc6 libstdc++6 libgcc-s1) || fail "laying out the root"
echo "packages: $packages"
espeak_lib=$root/usr/lib/aarch64-linux-gnu/libespeak-ng.so.1
[ -e "$espeak_lib" ] || fail "the root has no libespeak-ng.so.1"

# The emulated program sees the root and the prefix, and none of the host's
# arm64 libraries (Debian's multiarch directory, the cross toolchain's own).
run_installed() {
  KELVOMAR_QEMU_ROOT="$root" \
  KELVOMAR_QEMU_HIDE="/usr/lib/aarch64-linux-gnu /usr/aarch64-linux-gnu /usr/local/lib/aarch64-linux-gnu" \
    "$here/qemu-run.sh" "$prefix/bin/kelvomar-tts" "$@"
}

echo "== the installed CLI speaks with the installed demo voice"
out=$work/hello.wav
(cd "$work" && run_installed speak --output "$out" "Hello world.") >"$work/out.txt" 2>"$work/err.txt" ||
  { cat "$work/err.txt" >&2; fail "the installed CLI did not speak"; }
[ "$(cat "$work/out.txt")" = "$out" ] || fail "printed $(cat "$work/out.txt"), not $out"
grep -q "^Loaded voice $prefix/bin/../share/kelvomar-tts/voices/demo/demo.onnx:" "$work/err.txt" ||
  fail "not the installed demo voice: $(cat "$work/err.txt")"
"$python" - "$out" <<'EOF' || fail "bad WAV file $out"
import sys, wave
with wave.open(sys.argv[1], "rb") as w:
    got = (w.getnchannels(), w.getsampwidth(), w.getframerate())
    frames = w.getnframes()
if got != (1, 2, 22050) or frames <= 0:
    sys.exit(f"channels, width, rate {got}, {frames} frames")
print(f"{sys.argv[1]}: {frames} frames at 22050 Hz")
EOF

echo "== it writes every format, as the x86-64 build does"
formats=$(cd "$work" && run_installed info | "$python" -c 'import json, sys; print(" ".join(json.load(sys.stdin)["formats"]))') ||
  fail "the installed CLI's info failed"
[ "$formats" = "wav pcm flac opus mp3" ] || fail "formats: $formats"

echo "== without libespeak-ng1 in the root, it is missed"
# Shows that the root, not the host, provided it above.
mkdir "$work/aside"
mv "$root"/usr/lib/aarch64-linux-gnu/libespeak-ng.so.1* "$work/aside/"
if (cd "$work" && run_installed speak --output "$work/none.wav" "Hello.") >/dev/null 2>"$work/err.txt"; then
  fail "spoke without libespeak-ng.so.1 in the root"
fi
# One error line, the loader's words at its end.
grep -q ": Failed to load espeak-ng.dll\$" "$work/err.txt" ||
  fail "expected the library's load failure, got: $(cat "$work/err.txt")"

echo "installed tree: runs on the root of $(echo "$packages" | wc -w) packages"
