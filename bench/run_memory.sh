#!/usr/bin/env bash
# Resident memory of concurrent runs on one voice, per runtime memory setting:
# builds kelvomar_memory_bench (Release), generates the VITS-sized benchmark
# model, and runs 1, 4 and 16 concurrent sentences under each setting in fresh
# processes, the settings interleaved within each repetition. Prints medians:
# the loaded voice, the peak, idle after the burst, audio per wall second.
#
#   bench/run_memory.sh [REPETITIONS [MODEL]]      (default 3, the benchmark voice)
#
# BENCH_BUILD_DIR (default build-bench) may be set. The "+mapped" rows run with
# glibc's mapping threshold fixed at 1 MiB, as `kelvomar-tts serve` sets it.
set -euo pipefail
source "$(dirname "$0")/bench_build.sh"
reps="${1:-3}"

bench_build kelvomar_memory_bench
model="${2:-}"
if [ -z "$model" ]; then
  model=$(bench_model)
fi
bench="$build/bin/kelvomar_memory_bench"

settings=(kept kept+trim off off+trim shrink shrink+mapped)
lines=()
for ((r = 0; r < reps; r++)); do
  for runs in 1 4 16; do
    for setting in "${settings[@]}"; do
      name=${setting%+mapped}
      if [ "$name" != "$setting" ]; then
        line=$(MALLOC_MMAP_THRESHOLD_=1048576 "$bench" "$model" "$name" "$runs")
        line=${line/setting=$name /setting=$setting }
      else
        line=$("$bench" "$model" "$setting" "$runs")
      fi
      echo "$line" >&2
      lines+=("$line")
    done
  done
done
printf '%s\n' "${lines[@]}" | python3 -c '
import sys, statistics, collections
rows = collections.defaultdict(list)
order = []
for line in sys.stdin:
    f = dict(kv.split("=") for kv in line.split())
    key = (int(f["runs"]), f["setting"])
    if key not in rows: order.append(key)
    rows[key].append(f)
med = lambda r, k: statistics.median(float(x[k]) for x in r)
print("| setting | runs | loaded MiB | peak MiB | idle MiB | idle / loaded | audio s per s | per extra run MiB |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for key in sorted(order):
    r = rows[key]
    loaded, peak, idle = med(r, "loaded_kib") / 1024, med(r, "peak_kib") / 1024, med(r, "idle_kib") / 1024
    one = rows.get((1, key[1]))
    extra = "" if key[0] == 1 or not one else "%.0f" % ((peak - med(one, "peak_kib") / 1024) / (key[0] - 1))
    speed = statistics.median(float(x["audio"]) / float(x["wall"]) for x in r)
    print("| %s | %d | %.0f | %.0f | %.0f | %.2f | %.2f | %s |" % (key[1], key[0], loaded, peak, idle, idle / loaded, speed, extra))
'
