#!/usr/bin/env bash
# Installs what is missing, builds, and speaks a text with the bundled demo
# voice. Usage: scripts/speak-demo.sh [TEXT] [OUTPUT.wav]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
text="${1:-Hello from kelvomar-tts. The whole pipeline ran.}"
out="${2:-$PWD/demo.wav}"

BUILD_DIR="$build" bash "$root/scripts/build.sh"
"$build/bin/kelvomar-tts" speak --model "$root/voices/demo/demo.onnx" --output "$out" "$text"
echo "Wrote $out"
