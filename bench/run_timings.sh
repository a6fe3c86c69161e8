#!/usr/bin/env bash
# Builds the timings benchmark (Release), generates the VITS-sized benchmark
# model and measures what word and phoneme timings add to a synthesis.
#
#   bench/run_timings.sh [REPETITIONS [THREADS]]      (default 21, 1 intra-op thread)
#
# BENCH_BUILD_DIR (default build-bench) may be set.
set -euo pipefail
source "$(dirname "$0")/bench_build.sh"

bench_build kelvomar_timings_bench
model=$(bench_model)
"$build/bin/kelvomar_timings_bench" "$model" "$@"
