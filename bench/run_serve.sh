#!/usr/bin/env bash
# Builds the benchmarks (Release), generates the VITS-sized benchmark model
# and measures the service on it in one run: the machine's capacity (K
# processes x T runtime threads, K x T = the cores), the service with 1, 4 and
# 16 clients for several worker counts, and /ping while every worker streams
# to slow readers. Each line is one measurement (serve_bench_main.cpp).
#
#   bench/run_serve.sh [SECONDS]      (default 15 per measurement)
#
# BENCH_BUILD_DIR (default build-bench) may be set.
set -euo pipefail
source "$(dirname "$0")/bench_build.sh"
seconds="${1:-15}"
cores=$(nproc)

bench_build kelvomar_serve_bench
model=$(bench_model)
bench="$build/bin/kelvomar_serve_bench"

# Capacity: the best of K processes x T threads with K x T = the cores.
for t in 1 2 4 "$cores"; do
  "$bench" capacity "$model" $(( cores / t )) "$t" "$seconds"
done
# The service: W workers with T = cores / W runtime threads each.
for workers in 1 4 $(( cores / 2 )) "$cores"; do
  t=$(( cores / workers )); [ "$t" -ge 1 ] || t=1
  for clients in 1 4 16; do
    "$bench" serve "$model" "$workers" "$t" "$clients" "$seconds"
  done
done
workers=$(( cores / 2 ))
"$bench" ping "$model" "$workers" $(( cores / workers )) 8 "$seconds"
