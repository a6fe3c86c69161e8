#!/usr/bin/env bash
# K processes x T runtime threads on the VITS-sized benchmark voice: K
# `kelvomar-tts speak --threads T` processes started at once over the same
# text, with K x T = the cores, plus K = cores processes at the default
# threads (each takes every core) to show what oversubscription costs. Prints
# audio seconds made per wall second and CPU seconds per audio second, each
# the median of the repetitions (docs/batch.md "K processes x T threads").
#
#   bench/threads_table.sh [REPETITIONS [SENTENCES]]   (default 3 and 5)
#
# SENTENCES is how many of bench/bench_texts.h's ten sentences each process
# speaks (5 is about 30 s of audio). BENCH_BUILD_DIR (default build-bench)
# may be set; CLI may name a built kelvomar-tts instead of building one.
set -euo pipefail
source "$(dirname "$0")/bench_build.sh"
reps="${1:-3}"
sentences="${2:-5}"
cores=$(nproc)

if [ -z "${CLI:-}" ]; then
  bench_build kelvomar-tts-cli
  CLI="$build/bin/kelvomar-tts"
fi
[ -f "$build/vits/vits_bench.onnx" ] || /usr/bin/python3 "$root/bench/make_vits_model.py" "$build/vits" >&2
model="$build/vits/vits_bench.onnx"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The benchmark's own sentences, one line of text.
sed -n '/BENCH_SENTENCES\[\] = {/,/^};/p' "$root/bench/bench_texts.h" | grep -o '"[^"]*"' |
  tr -d '"' | head -n "$sentences" | tr '\n' ' ' >"$work/text.txt"

# K x T pairs: one process on every core, a few, one per core; then one per
# core at the default threads (0 = one per core each).
pairs=""
for k in 1 3 5 "$cores"; do
  [ "$k" -le "$cores" ] || continue
  case " $pairs " in *" $k:"*) continue ;; esac
  pairs="$pairs $k:$((cores / k))"
done
pairs="$pairs $cores:0"

/usr/bin/python3 - "$CLI" "$model" "$work" "$reps" "$cores" $pairs <<'PY'
import os, resource, statistics, subprocess, sys, time, wave

cli, model, work, reps, cores = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
pairs = [tuple(int(x) for x in p.split(":")) for p in sys.argv[6:]]
text = os.path.join(work, "text.txt")

def speak(threads, out):
    return [cli, "speak", "--quiet", "--threads", str(threads), "--model", model, "-f", text, "-o", out]

# The audio one process makes (the benchmark voice's durations do not depend
# on the threads), from one run into a file.
subprocess.run(speak(0, os.path.join(work, "one.wav")), check=True, stdout=subprocess.DEVNULL)
with wave.open(os.path.join(work, "one.wav")) as w:
    audio = w.getnframes() / w.getframerate()

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def once(k, t):
    c0, w0 = cpu(), time.monotonic()
    procs = [subprocess.Popen(speak(t, "/dev/null"), stdout=subprocess.DEVNULL) for _ in range(k)]
    if any(p.wait() != 0 for p in procs):
        sys.exit("a speak process failed")
    return time.monotonic() - w0, cpu() - c0

results = {p: [] for p in pairs}
for _ in range(reps):  # arrangements in turn, so the machine's drift falls on all alike
    for p in pairs:
        results[p].append(once(*p))

load = os.getloadavg()[0]
print(f"{cores} cores, {audio:.1f} s of audio per process, medians of {reps}, load average {load:.0f} at the end")
print("| K processes x T threads | audio s per wall s | CPU s per audio s | vs 1 x %d |" % cores)
print("| --- | ---: | ---: | ---: |")
base = None
for (k, t) in pairs:
    walls = [w for w, _ in results[(k, t)]]
    cpus = [c for _, c in results[(k, t)]]
    rate = k * audio / statistics.median(walls)
    base = base or rate
    label = f"{k} x {t}" if t else f"{k} x default (every core each)"
    print(f"| {label} | {rate:.2f} | {statistics.median(cpus) / (k * audio):.2f} | {rate / base:.2f}x |")
PY
