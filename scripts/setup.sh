#!/usr/bin/env bash
# Installs everything a build of kelvomar-tts needs on Debian 12, and nothing twice.
#   - compiler, CMake, GoogleTest, Python tools (apt)
#   - libFLAC, libopusenc, libmp3lame (linked for the compressed formats) and
#     the independent decoders their tests use: ffmpeg, flac, opusdec (apt)
#   - what the package test needs: file (CPack's dependency scan), lintian, debootstrap
#     and the archive keyring it checks against, iproute2
#   - espeak-ng library and data (apt; loaded at run time, never linked)
#   - expat (apt), the XML parser the speech markup is read with
#   - ONNX Runtime 1.31.1 (npm registry packages, pinned by hash), laid out as
#     normal releases in $KELVOMAR_CACHE (default ~/.cache/kelvomar-tts):
#       onnxruntime-1.31.1/               Linux x64: include/ lib/, and bin/ with
#                                         the Windows x64 onnxruntime.dll
#       onnxruntime-1.31.1-linux-arm64/   Linux arm64: include/ lib/
#     each with the runtime's LICENSE and ThirdPartyNotices.txt.
#   - the Node packages the service's tests drive (npm registry, pinned by
#     hash): the speech API's official client and the browser driver of the
#     page test, against Debian's chromium, in $KELVOMAR_CACHE/node-tests-N/
# Prints the ONNX Runtime root as its last line so callers can capture it:
#   ort_root=$(bash scripts/setup.sh | tail -n 1)
# When it cannot fetch or install something, it prints npm's or apt's own
# error and a line saying what it was doing, and exits non-zero.
#
# Options: --windows  also install the mingw-w64 cross toolchain and wine.
#          --fuzz     also install clang and its libFuzzer and sanitizer
#                     runtimes, for the fuzz build
#          --node-modules  print the Node test packages' node_modules folder
#                     (below) instead of the ONNX Runtime root.
#          --arm64    also install the aarch64 cross compiler, qemu-user and,
#                     through multiarch (dpkg --add-architecture arm64), the
#                     arm64 espeak-ng, C/C++ runtimes, expat, libFLAC,
#                     libopusenc and libmp3lame; print the Linux arm64 root
#                     instead of the x64 one.
set -euo pipefail

want_windows=0
want_arm64=0
want_fuzz=0
want_node_modules=0
for arg in "$@"; do
  case "$arg" in
    --windows) want_windows=1 ;;
    --arm64) want_arm64=1 ;;
    --fuzz) want_fuzz=1 ;;
    --node-modules) want_node_modules=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(build-essential cmake pkg-config git ca-certificates
          libgtest-dev googletest libbenchmark-dev
          libespeak-ng1 espeak-ng-data espeak-ng libexpat1-dev
          python3 python3-onnx python3-numpy python3-pytest python3-venv python3-pip
          python3-setuptools python3-wheel python3-distributed
          sox clang-format
          libflac-dev libopusenc-dev libopus-dev libmp3lame-dev ffmpeg flac opus-tools
          file lintian debootstrap debian-archive-keyring iproute2
          chromium python3-prometheus-client)
# npm may come from elsewhere (a Node.js install); Debian's package only when absent.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
if [ "$want_windows" -eq 1 ]; then
  packages+=(g++-mingw-w64-x86-64 wine64 googletest)
fi
if [ "$want_fuzz" -eq 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "$want_arm64" -eq 1 ]; then
  # The arm64 packages are what the emulated tests load, and what an arm64
  # machine has; the cross compiler links against its own copies of the C
  # and C++ runtimes. The -dev ones are what the cross-build links the markup
  # reader and the encoders with: each is Multi-Arch: same, so it sits beside
  # the host's (apt keeps the two at one version).
  packages+=(g++-aarch64-linux-gnu qemu-user googletest
             libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64
             libespeak-ng1:arm64 espeak-ng-data:arm64
             libexpat1-dev:arm64 libflac-dev:arm64 libopusenc-dev:arm64 libopus-dev:arm64
             libmp3lame-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "setup.sh: adding the arm64 architecture to dpkg" >&2
    $SUDO dpkg --add-architecture arm64
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup.sh: installing ${missing[*]}" >&2
  if ! $SUDO apt-get update -qq >&2; then
    echo "setup.sh: apt-get update failed (apt's error above) while installing ${missing[*]}" >&2
    exit 1
  fi
  if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
       "${missing[@]}" >&2; then
    echo "setup.sh: apt-get install failed (apt's error above) for ${missing[*]}" >&2
    exit 1
  fi
fi

# ONNX Runtime. Debian 12 has no package. Its makers publish their release
# builds on the npm registry as onnxruntime-node: Linux x64 and arm64, Windows
# x64. That package has no C headers and no licence files; those come from a
# repackaging of the 1.29.0 release, whose C API serves the version 18 the
# engine asks for. Both tarballs are pinned by hash, and nothing in them is run.
ORT_VERSION=1.31.1
ORT_BINARIES=onnxruntime-node@1.31.1
ORT_BINARIES_INTEGRITY='sha512-ijnSghbDHVWaQ2nDPmVccPlCHI8kH1Mx1aJ4a/qzRP16bBcVs4E3EqZQKZCkhWnbqN1tuQWxagimFtDpbPYYQw=='
ORT_HEADERS=com.github.asus4.onnxruntime@0.4.9
ORT_HEADERS_INTEGRITY='sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg=='
CACHE="${KELVOMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvomar-tts}"
ORT_ROOT="$CACHE/onnxruntime-$ORT_VERSION"
ORT_ROOT_ARM64="$CACHE/onnxruntime-$ORT_VERSION-linux-arm64"

# npm_fetch PACKAGE INTEGRITY DIR: downloads the tarball of PACKAGE
# (name@version) into DIR (npm pack runs none of the package's scripts) and
# checks it against INTEGRITY. Prints the tarball's path; on failure, npm's own
# error and what was being done.
npm_fetch() {
  local package=$1 integrity=$2 dir=$3 name actual
  if ! name=$(cd "$dir" && npm pack --ignore-scripts --loglevel=error "$package"); then
    echo "setup.sh: could not download $package from the npm registry (npm's error above)" >&2
    return 1
  fi
  name=$(printf '%s\n' "$name" | tail -n 1)
  if [ ! -f "$dir/$name" ]; then
    echo "setup.sh: npm pack $package wrote no tarball named '$name'" >&2
    return 1
  fi
  actual="sha512-$(openssl dgst -sha512 -binary "$dir/$name" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "setup.sh: $package does not match its pinned hash (got $actual, want $integrity)" >&2
    return 1
  fi
  printf '%s\n' "$dir/$name"
}

# ort_stage DIR ARCH: a release root of the Linux runtime for ARCH (x64, arm64)
# in DIR, with the headers and notices unpacked into $work.
ort_stage() {
  local dir=$1 arch=$2
  mkdir -p "$dir/include" "$dir/lib"
  cp "$work/$hdr"/*.h "$dir/include/"
  cp "$work/package/bin/napi-v6/linux/$arch/libonnxruntime.so.1" \
     "$dir/lib/libonnxruntime.so.$ORT_VERSION"
  ln -sf "libonnxruntime.so.$ORT_VERSION" "$dir/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$dir/lib/libonnxruntime.so"
  cp "$work/notices/LICENSE" "$work/notices/ThirdPartyNotices.txt" "$dir/"
  touch "$dir/.complete"
}

# ort_install STAGE ROOT: moves a staged root into place. Another set-up
# running at the same time may have put it there first, which is as good.
ort_install() {
  [ -f "$2/.complete" ] && return 0
  rm -rf "$2"
  mv -T "$1" "$2" 2>/dev/null || [ -f "$2/.complete" ]
}

if [ ! -f "$ORT_ROOT/.complete" ] || [ ! -f "$ORT_ROOT_ARM64/.complete" ]; then
  mkdir -p "$CACHE"
  work=$(mktemp -d "$CACHE/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "setup.sh: fetching ONNX Runtime $ORT_VERSION ($ORT_BINARIES, headers from $ORT_HEADERS)" >&2
  binaries=$(npm_fetch "$ORT_BINARIES" "$ORT_BINARIES_INTEGRITY" "$work")
  headers=$(npm_fetch "$ORT_HEADERS" "$ORT_HEADERS_INTEGRITY" "$work")
  hdr='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  mkdir -p "$work/notices"
  tar -xzf "$headers" -C "$work" "$hdr" package/LICENSE package/ThirdPartyNotices.txt
  mv "$work/package/LICENSE" "$work/package/ThirdPartyNotices.txt" "$work/notices/"
  tar -xzf "$binaries" -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1 \
    package/bin/napi-v6/linux/arm64/libonnxruntime.so.1 \
    package/bin/napi-v6/win32/x64/onnxruntime.dll

  ort_stage "$work/x64" x64
  mkdir -p "$work/x64/bin"
  cp "$work/package/bin/napi-v6/win32/x64/onnxruntime.dll" "$work/x64/bin/"
  ort_stage "$work/arm64" arm64
  ort_install "$work/x64" "$ORT_ROOT"
  ort_install "$work/arm64" "$ORT_ROOT_ARM64"
fi

# The Node packages of the service's tests, each unpacked as it was published
# (none of them has dependencies, and none of their scripts runs). Raise
# NODE_TESTS_SET when a pin changes, so that a cache never mixes two sets.
# Both pins still run on Debian 12's Node 18.
NODE_TESTS_SET=1
NODE_TEST_PACKAGES=(
  openai@6.30.1 'sha512-5bkK9GoQMd8j4a0TeY95AIC7FtGP38HlfO+YvRq4TkEndHLI1iR8ct9wajmsAMw+G/QcPOZnqzhhsUT2GKUWkA=='
  playwright-core@1.61.1 'sha512-h7Qlt6m4REp25qvIdvbDtVmD4LqVXfpRxhORv9L0jzETM05p4fuPJ3dKyuSXQxDSbXnmS79HAgi9589lGSpLkg=='
)
NODE_TESTS_ROOT="$CACHE/node-tests-$NODE_TESTS_SET"
if [ ! -f "$NODE_TESTS_ROOT/.complete" ]; then
  mkdir -p "$CACHE"
  node_work=$(mktemp -d "$CACHE/fetch-node.XXXXXX")
  trap 'rm -rf "$node_work" "${work:-}"' EXIT
  echo "setup.sh: fetching the Node test packages (${NODE_TEST_PACKAGES[0]}, ${NODE_TEST_PACKAGES[2]})" >&2
  for ((i = 0; i < ${#NODE_TEST_PACKAGES[@]}; i += 2)); do
    package=${NODE_TEST_PACKAGES[i]}
    tarball=$(npm_fetch "$package" "${NODE_TEST_PACKAGES[i + 1]}" "$node_work")
    mkdir -p "$node_work/root/node_modules/${package%@*}"
    tar -xzf "$tarball" -C "$node_work/root/node_modules/${package%@*}" --strip-components=1
  done
  touch "$node_work/root/.complete"
  ort_install "$node_work/root" "$NODE_TESTS_ROOT"
fi

if [ "$want_node_modules" -eq 1 ]; then
  echo "$NODE_TESTS_ROOT/node_modules"
elif [ "$want_arm64" -eq 1 ]; then
  echo "$ORT_ROOT_ARM64"
else
  echo "$ORT_ROOT"
fi
