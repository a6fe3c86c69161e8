#!/usr/bin/env bash
# Installs what is missing, builds, and speaks a text with the bundled demo
# voice. Usage: scripts/speak-demo.sh [TEXT] [OUTPUT.wav]
# The build's output goes to standard error; the last line on standard output
# names the WAV file written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
text="${1:-Hello from kelvomar-tts. The whole pipeline ran.}"
out="${2:-demo.wav}"

ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
# The library and the CLI only: the demo voice is in the tree, and the test
# suite is not needed to speak.
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root" \
  --target kelvomar-tts --target kelvomar-tts-cli
"$build/bin/kelvomar-tts" speak --model "$root/voices/demo/demo.onnx" --output "$out" -- "$text" >/dev/null
# Name the file by its absolute path, wherever the script was run from.
case "$out" in
  /*) where=$out ;;
  *) where="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")" ;;
esac
echo "Wrote $where"
