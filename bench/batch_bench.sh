#!/usr/bin/env bash
# Batch synthesis, measured as a user runs it: one manifest spoken by
# `kelvomar-tts batch`, by a shell loop over `kelvomar-tts speak`, and by the
# Python binding's batch() on a local Dask cluster of the same cores. Prints
# rows per second and audio seconds per wall second for each, from one run
# of each (bench/README.md quotes medians of several, taken with a timer of
# whole processes).
#
#   bench/batch_bench.sh CLI MODEL ROWS [WORKERS]
#
# CLI is a built kelvomar-tts (its library beside it); MODEL a voice model
# (voices/demo/demo.onnx, or the benchmark voice of bench/make_vits_model.py).
# The Dask run needs python3-distributed and the binding importable
# (PYTHONPATH=python) with KELVOMAR_TTS_LIBRARY naming the library.
set -euo pipefail
cli=$1 model=$2 rows=$3 workers=${4:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$work/rows.jsonl" "$rows" <<'PY'
import json, sys
texts = ["The quick brown fox jumps over the lazy dog.",
         "She sells sea shells by the sea shore, and the shells she sells are sea shells.",
         "A journey of a thousand miles begins with a single step. Keep walking."]
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write(json.dumps({"id": "u%05d" % i, "text": "%s Row %d." % (texts[i % 3], i)}) + "\n")
PY

# The audio seconds the manifest makes, from batch's own output manifest.
audio_seconds() {
  "$python" -c 'import json,sys; print(sum(json.loads(l)["duration"] for l in open(sys.argv[1])))' "$1"
}

report() {  # NAME SECONDS AUDIO
  python3 -c 'import sys; n, s, a, r = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]); print(f"{n:28s} {s:8.2f} s  {r / s:8.2f} rows/s  {a / s:8.2f} audio s/s")' "$1" "$2" "$3" "$rows"
}

now() { date +%s.%N; }

t0=$(now)
"$cli" batch "$work/rows.jsonl" --out "$work/batch" --model "$model" --workers "$workers" \
  --threads 1 --quiet
t1=$(now)
audio=$(audio_seconds "$work/batch/manifest.jsonl")
report "batch ($workers x 1)" "$(echo "$t1 - $t0" | bc)" "$audio"

mkdir -p "$work/loop"
t0=$(now)
python3 -c 'import json,sys
for l in open(sys.argv[1]): r = json.loads(l); print(r["id"] + "\t" + r["text"])' "$work/rows.jsonl" |
  while IFS=$'\t' read -r id text; do
    "$cli" speak --model "$model" --quiet -o "$work/loop/$id.wav" "$text" >/dev/null
  done
t1=$(now)
report "shell loop over speak" "$(echo "$t1 - $t0" | bc)" "$audio"

if "$python" -c 'import distributed' 2>/dev/null; then
  t0=$(now)
  # A file, not standard input: Dask's worker processes start by importing
  # the main module again.
  cat > "$work/dask_run.py" <<'PY'
import sys
from distributed import Client, LocalCluster
from kelvomar_tts import batch
if __name__ == "__main__":
    work, model, workers = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
        batch(work + "/rows.jsonl", work + "/dask", [model], client=client, threads=1)
PY
  PYTHONPATH="$root/python${PYTHONPATH:+:$PYTHONPATH}" "$python" "$work/dask_run.py" "$work" "$model" "$workers"
  t1=$(now)
  report "dask ($workers processes x 1)" "$(echo "$t1 - $t0" | bc)" "$audio"
else
  echo "dask: skipped (python3-distributed is not installed)"
fi
