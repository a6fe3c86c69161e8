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
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build-bench}"
seconds="${1:-15}"
cores=$(nproc)

ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
cmake -S "$root" -B "$build" -DONNXRUNTIME_ROOT="$ort_root" -DCMAKE_BUILD_TYPE=Release \
  -DKELVOMAR_BUILD_BENCH=ON -DKELVOMAR_BUILD_TESTS=OFF >&2
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target kelvomar_serve_bench >&2
/usr/bin/python3 "$root/bench/make_vits_model.py" "$build/vits" >&2
model="$build/vits/vits_bench.onnx"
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
