#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every case, repeated and with the
# repetitions of all cases interleaved at random, so that a change in the
# machine's load touches every case alike. Prints the tables of medians and
# ratios that bench/README.md shows.
#
#   bench/run.sh [REPETITIONS [BENCHMARK FLAGS...]]      (default 11)
#
# BENCH_BUILD_DIR (default build-bench) and BENCH_OUT (default
# BENCH_BUILD_DIR/results) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build-bench}"
out="${BENCH_OUT:-$build/results}"
reps="${1:-11}"
shift || true

ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root" \
  -DCMAKE_BUILD_TYPE=Release -DKELVOMAR_BUILD_BENCH=ON -DKELVOMAR_BUILD_TESTS=OFF
mkdir -p "$out"
bench="$build/bin/kelvomar_bench"
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json "$@")

# The stages, end to end and the service, with one voice loaded throughout.
"$bench" "${common[@]}" --benchmark_filter='-BM_Load' \
  --benchmark_out="$out/stages.json" >&2
# Loading and releasing: in a process of their own, as espeak-ng cannot be
# initialised again while another handle holds the loaded copy.
"$bench" "${common[@]}" --benchmark_filter='BM_Load' \
  --benchmark_out="$out/load.json" >&2

python3 "$root/bench/summarize.py" "$out/stages.json" "$out/load.json"
