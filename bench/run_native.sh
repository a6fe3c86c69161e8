#!/usr/bin/env bash
# Builds the benchmarks (Release), generates the VITS-sized benchmark model
# and measures the native interface on it: the stream figures in one process,
# then each memory setting in fresh processes, the settings interleaved.
#
#   bench/run_native.sh [REPETITIONS]      (default 3)
#
# BENCH_BUILD_DIR (default build-bench) may be set.
set -euo pipefail
source "$(dirname "$0")/bench_build.sh"
reps="${1:-3}"

bench_build kelvomar_native_bench
model=$(bench_model)
bench="$build/bin/kelvomar_native_bench"

"$bench" stream "$model" "$reps"
"$bench" throughput "$model" "$reps"

echo
echo "| arena | pattern | audio s | median wall s | median peak RSS MiB | samples hash |"
echo "|---|---|---:|---:|---:|---|"
# The long text (about 3 minutes of speech) with fewer repetitions.
for sentences in 10 30; do
  lines=()
  n=$reps
  [ "$sentences" -gt 10 ] && n=$(( (reps + 1) / 2 ))
  for ((r = 0; r < n; r++)); do
    for setting in "0 0" "1 0" "0 1" "1 1"; do
      lines+=("$("$bench" memory "$model" $setting "$sentences")")
    done
  done
  printf '%s\n' "${lines[@]}" | python3 -c '
import sys, statistics, collections
rows = collections.defaultdict(list)
for line in sys.stdin:
    f = dict(kv.split("=") for kv in line.split())
    rows[(f["arena"], f["pattern"])].append(f)
for key in [("0", "0"), ("1", "0"), ("0", "1"), ("1", "1")]:
    r = rows[key]
    wall = statistics.median(float(x["wall"]) for x in r)
    peak = statistics.median(int(x["peak_kib"]) for x in r) / 1024
    hashes = sorted(set(x["hash"] for x in r))
    print("| %s | %s | %s | %.2f | %.0f | %s |" % (key[0], key[1], r[0]["audio"], wall, peak, " ".join(hashes)))
'
done
