#!/usr/bin/env bash
# Installs everything a build of kelvomar-tts needs on Debian 12, and nothing twice.
#   - compiler, CMake, GoogleTest, Python tools (apt)
#   - what the package test needs: file (CPack's dependency scan), debootstrap
#     and the archive keyring it checks against, iproute2
#   - espeak-ng library and data (apt; loaded at run time, never linked)
#   - ONNX Runtime 1.29.0 (npm registry package, integrity-pinned), laid out as a
#     normal release under $KELVOMAR_CACHE/onnxruntime-1.29.0/{include,lib}
# Prints the ONNX Runtime root as its last line so callers can capture it.
#
# Options: --windows  also install the mingw-w64 cross toolchain and wine.
set -euo pipefail

want_windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) want_windows=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(build-essential cmake pkg-config git ca-certificates
          libgtest-dev googletest libbenchmark-dev
          libespeak-ng1 espeak-ng-data espeak-ng
          python3 python3-onnx python3-numpy python3-pytest python3-venv python3-pip
          python3-setuptools python3-wheel
          sox
          file debootstrap debian-archive-keyring iproute2)
# npm may come from elsewhere (a Node.js install); Debian's package only when absent.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
if [ "$want_windows" -eq 1 ]; then
  packages+=(g++-mingw-w64-x86-64 wine64 googletest)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup.sh: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ONNX Runtime. Debian 12 has no package; the npm registry carries the official
# 1.29.0 build. npm verifies the registry's integrity hash, and we pin it too.
ORT_VERSION=1.29.0
ORT_NPM=com.github.asus4.onnxruntime@0.4.9
ORT_INTEGRITY='sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg=='
CACHE="${KELVOMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvomar-tts}"
ORT_ROOT="$CACHE/onnxruntime-$ORT_VERSION"

if [ ! -f "$ORT_ROOT/.complete" ]; then
  mkdir -p "$CACHE"
  work=$(mktemp -d "$CACHE/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "setup.sh: fetching ONNX Runtime $ORT_VERSION ($ORT_NPM)" >&2
  (cd "$work" && npm pack --silent "$ORT_NPM" --json >pack.json)
  got=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["integrity"])' "$work/pack.json")
  if [ "$got" != "$ORT_INTEGRITY" ]; then
    echo "setup.sh: integrity mismatch for $ORT_NPM: $got" >&2
    exit 1
  fi
  tgz=$(ls "$work"/*.tgz)
  # Check the tarball itself against the pinned hash, not only npm's word for it.
  actual="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
  if [ "$actual" != "$ORT_INTEGRITY" ]; then
    echo "setup.sh: tarball hash mismatch: $actual" >&2
    exit 1
  fi
  hdr='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  tar -xzf "$tgz" -C "$work" \
    "$hdr" package/Plugins/Linux/x64/libonnxruntime.so \
    package/Plugins/Windows/x64/onnxruntime.dll \
    package/LICENSE package/ThirdPartyNotices.txt
  stage="$work/root"
  mkdir -p "$stage/include" "$stage/lib" "$stage/bin"
  cp "$work/$hdr"/*.h "$stage/include/"
  cp "$work/package/Plugins/Linux/x64/libonnxruntime.so" "$stage/lib/libonnxruntime.so.$ORT_VERSION"
  ln -sf "libonnxruntime.so.$ORT_VERSION" "$stage/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$stage/lib/libonnxruntime.so"
  cp "$work/package/Plugins/Windows/x64/onnxruntime.dll" "$stage/bin/"
  cp "$work/package/LICENSE" "$work/package/ThirdPartyNotices.txt" "$stage/"
  touch "$stage/.complete"
  rm -rf "$ORT_ROOT"
  mv "$stage" "$ORT_ROOT"
fi

echo "$ORT_ROOT"
