#!/usr/bin/env bash
# Installs a build into a fresh prefix and uses it the way a host project
# would: builds tests/install/host out of tree once through the CMake package
# and once through pkg-config, runs both without LD_LIBRARY_PATH, and checks
# the WAV files they write; installs the CMake host into a prefix of its own
# and runs it from there. Then moves the whole prefix and runs the installed
# CLI and builds the pkg-config host again, to show nothing depends on an
# absolute path.
#
#   PYTHON=/usr/bin/python3 install_test.sh BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail

build=$1
source=$2
extra_flags=${3:-}
cmake_bin=${CMAKE_COMMAND:-cmake}
cc_bin=${CC:-cc}
python=${PYTHON:?the test names its Python in PYTHON}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvomar-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH
if [ -n "$extra_flags" ]; then
  # A sanitized build: the hosts are built the same way. What they would
  # report as leaks is espeak-ng's and ONNX Runtime's (unloaded or not
  # instrumented); leaks of our own are the engine tests' business.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Checks that a file is a mono 16-bit WAV at the demo voice's sample rate
# with at least one sample.
check_wav() {
  "$python" - "$1" "$prefix/share/kelvomar-tts/voices/demo/demo.onnx.json" <<'EOF' || fail "bad WAV file $1"
import json, sys, wave
rate = json.load(open(sys.argv[2])).get("audio", {}).get("sample_rate", 22050)
with wave.open(sys.argv[1], "rb") as w:
    got = (w.getnchannels(), w.getsampwidth(), w.getframerate())
    frames = w.getnframes()
if got != (1, 2, rate) or frames <= 0:
    sys.exit(f"{sys.argv[1]}: channels, width, rate {got}, {frames} frames; want (1, 2, {rate})")
print(f"{sys.argv[1]}: {frames} frames at {rate} Hz")
EOF
}

echo "== install into $prefix"
"$cmake_bin" --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}

echo "== layout"
lib=$prefix/lib
for f in lib/libkelvomar-tts.so lib/libkelvomar-tts.so.1 lib/kelvomar-tts/libonnxruntime.so.1 \
         lib/kelvomar-tts/onnxruntime-LICENSE lib/kelvomar-tts/onnxruntime-ThirdPartyNotices.txt \
         share/doc/kelvomar-tts/LICENSE \
         bin/kelvomar-tts include/kelvomar_tts.h include/kelvomar.h share/man/man1/kelvomar-tts.1.gz \
         share/kelvomar-tts/voices/demo/demo.onnx share/kelvomar-tts/voices/demo/demo.onnx.json \
         share/kelvomar-tts/voices/demo/LICENSE share/kelvomar-tts/voices/demo/README.md \
         lib/cmake/kelvomar-tts/kelvomar-ttsConfig.cmake \
         lib/cmake/kelvomar-tts/kelvomar-ttsConfigVersion.cmake \
         lib/pkgconfig/kelvomar-tts.pc; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ "$(readlink "$lib/libkelvomar-tts.so")" = libkelvomar-tts.so.1 ] || fail "libkelvomar-tts.so link"
real=$(readlink "$lib/libkelvomar-tts.so.1")
[ -f "$lib/$real" ] && [ ! -L "$lib/$real" ] || fail "libkelvomar-tts.so.1 -> $real is not the real file"
readelf -d "$lib/$real" | grep -q 'Library soname: \[libkelvomar-tts.so.1\]' || fail "SONAME"
readelf -d "$lib/$real" | grep -Eq 'R(UN)?PATH.*\[\$ORIGIN/kelvomar-tts\]' ||
  fail "library RUNPATH is not \$ORIGIN/kelvomar-tts"
# The CLI is a host of the library: it needs the library's directory only.
readelf -d "$prefix/bin/kelvomar-tts" | grep -Eq 'R(UN)?PATH.*\[\$ORIGIN/\.\./lib\]' ||
  fail "CLI RUNPATH is not \$ORIGIN/../lib"
[ -f "$(readlink -f "$lib/kelvomar-tts/libonnxruntime.so.1")" ] || fail "libonnxruntime.so.1 points nowhere"
# ONNX Runtime only in our own directory, where no other copy can clash with it.
if ls "$lib"/libonnxruntime* 2>/dev/null; then fail "ONNX Runtime in the library directory itself"; fi
# The two headers are all a host gets: no ONNX Runtime headers.
[ "$(ls "$prefix/include" | tr '\n' ' ')" = "kelvomar.h kelvomar_tts.h " ] ||
  fail "include/ holds more than kelvomar.h and kelvomar_tts.h: $(ls "$prefix/include")"
# Nothing installed may point back into the build machine's trees.
if grep -rIl -e "$build" -e "$source" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  fail "package files refer to the build or source tree"
fi
ldd "$lib/$real" | grep 'libonnxruntime.so.1' | grep -q "$lib/kelvomar-tts/" ||
  fail "the library does not find libonnxruntime.so.1 in its directory: $(ldd "$lib/$real")"

voice=$prefix/share/kelvomar-tts/voices/demo/demo.onnx

echo "== host through the CMake package"
cmake_flags=()
if [ -n "$extra_flags" ]; then
  cmake_flags+=("-DCMAKE_C_FLAGS=$extra_flags" "-DCMAKE_EXE_LINKER_FLAGS=$extra_flags")
fi
"$cmake_bin" -S "$source/tests/install/host" -B "$work/host-cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc_bin" "${cmake_flags[@]}" \
  >"$work/host-cmake.log" 2>&1 || { cat "$work/host-cmake.log" >&2; fail "configure the CMake host"; }
"$cmake_bin" --build "$work/host-cmake" >>"$work/host-cmake.log" 2>&1 ||
  { cat "$work/host-cmake.log" >&2; fail "build the CMake host"; }
for host in hello_tts hello_voice; do
  out=$("$work/host-cmake/$host" "$voice" "$work/cmake-$host.wav" "Hello from CMake.") ||
    fail "CMake host $host failed"
  [ "$out" = "$work/cmake-$host.wav" ] || fail "CMake host $host printed '$out'"
  check_wav "$work/cmake-$host.wav"
done

echo "== the CMake host installed with install(TARGETS), run from its own prefix"
"$cmake_bin" --install "$work/host-cmake" --prefix "$work/host-prefix" >>"$work/host-cmake.log" 2>&1 ||
  { cat "$work/host-cmake.log" >&2; fail "install the CMake host"; }
out=$("$work/host-prefix/bin/hello_tts" "$voice" "$work/cmake-installed.wav") ||
  fail "installed CMake host failed: $(readelf -d "$work/host-prefix/bin/hello_tts" | grep -E 'R(UN)?PATH')"
[ "$out" = "$work/cmake-installed.wav" ] || fail "installed CMake host printed '$out'"
check_wav "$work/cmake-installed.wav"

# Builds a host (hello_tts, or the one named second) through pkg-config
# against the install in $prefix, as the README shows, and runs it.
pkg_config_host() {
  local name=$1 host=${2:-hello_tts} pc_cflags pc_libs pc_libdir out
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  pc_cflags=$(pkg-config --cflags kelvomar-tts)
  pc_libs=$(pkg-config --libs kelvomar-tts)
  pc_libdir=$(pkg-config --variable=libdir kelvomar-tts)
  [ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$prefix/lib" && pwd -P)" ] || fail "pkg-config libdir is $pc_libdir"
  [ "$(pkg-config --modversion kelvomar-tts)" = "$(sed -n 's/^Version: //p' "$PKG_CONFIG_PATH/kelvomar-tts.pc")" ] ||
    fail "pkg-config version"
  # shellcheck disable=SC2086 # the flags are word lists
  "$cc_bin" -std=c99 -pedantic -Wall -Wextra -Werror $extra_flags $pc_cflags \
    "$source/tests/install/host/$host.c" -o "$work/$name" $pc_libs -Wl,-rpath,"$pc_libdir" ||
    fail "build the pkg-config host against $prefix"
  out=$("$work/$name" "$voice" "$work/$name.wav") || fail "pkg-config host failed"
  [ "$out" = "$work/$name.wav" ] || fail "pkg-config host printed '$out'"
  check_wav "$work/$name.wav"
}

echo "== hosts through pkg-config"
pkg_config_host hello_tts_pc
pkg_config_host hello_voice_pc hello_voice

echo "== a failed load is reported"
if "$work/hello_tts_pc" "$work/missing.onnx" "$work/never.wav" 2>"$work/missing.err"; then
  fail "host succeeded with a missing voice"
fi
grep -qx "Cannot open config: $work/missing.onnx.json" "$work/missing.err" ||
  fail "missing-voice diagnostics: $(cat "$work/missing.err")"
[ ! -e "$work/never.wav" ] || fail "a WAV file was written after a failed load"
if "$work/hello_voice_pc" "$work/missing.onnx" "$work/never.wav" 2>"$work/missing-voice.err"; then
  fail "native host succeeded with a missing voice"
fi
grep -qx "hello_voice: file not found: model file not found: $work/missing.onnx" "$work/missing-voice.err" ||
  fail "native missing-voice diagnostics: $(cat "$work/missing-voice.err")"
[ ! -e "$work/never.wav" ] || fail "a WAV file was written after a failed native load"

echo "== installed CLI, with its default voice, before and after moving the prefix"
"$prefix/bin/kelvomar-tts" speak --output "$work/cli.wav" "Hello from the CLI." ||
  fail "installed CLI failed"
check_wav "$work/cli.wav"
# The manual page names the version the tool reports.
version=$("$prefix/bin/kelvomar-tts" --version)
page_version=$(zcat "$prefix/share/man/man1/kelvomar-tts.1.gz" | sed -n 's/^\.TH [^"]*"[^"]*" "\([^"]*\)".*/\1/p')
[ "$page_version" = "$version" ] || fail "manual page says \"$page_version\", the tool \"$version\""
mv "$prefix" "$work/moved"
prefix=$work/moved
voice=$prefix/share/kelvomar-tts/voices/demo/demo.onnx
"$prefix/bin/kelvomar-tts" speak --output "$work/cli-moved.wav" "Moved." ||
  fail "CLI failed after moving the prefix"
check_wav "$work/cli-moved.wav"

echo "== host through pkg-config against the moved prefix"
pkg_config_host hello_tts_pc_moved

echo "install test passed"
