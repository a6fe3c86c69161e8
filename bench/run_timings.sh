#!/usr/bin/env bash
# Builds the timings benchmark (Release), generates the VITS-sized benchmark
# model and measures what word and phoneme timings add to a synthesis.
#
#   bench/run_timings.sh [REPETITIONS [THREADS]]      (default 21, 1 intra-op thread)
#
# BENCH_BUILD_DIR (default build-bench) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build-bench}"

ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
cmake -S "$root" -B "$build" -DONNXRUNTIME_ROOT="$ort_root" -DCMAKE_BUILD_TYPE=Release \
  -DKELVOMAR_BUILD_BENCH=ON -DKELVOMAR_BUILD_TESTS=OFF >&2
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target kelvomar_timings_bench >&2
/usr/bin/python3 "$root/bench/make_vits_model.py" "$build/vits" >&2
"$build/bin/kelvomar_timings_bench" "$build/vits/vits_bench.onnx" "$@"
