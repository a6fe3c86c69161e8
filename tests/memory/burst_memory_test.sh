#!/usr/bin/env bash
# The service gives a burst's memory back: `serve` on the VITS-sized voice
# with 8 workers speaks 8 sentences at once (its peak must grow well past the
# loaded voice, or the burst proved nothing), then, idle, its resident memory
# comes back within 1.3x of what it held with the voice loaded.
#
#   burst_memory_test.sh CLI MODEL WORK_DIR [sanitized]
set -euo pipefail
cli=$1 model=$2 work=$3
[ "${4:-}" = sanitized ] && { echo "skipped: the sanitizer's allocator keeps freed memory in quarantine"; exit 77; }
command -v curl >/dev/null || { echo "skipped: no curl (scripts/setup.sh installs it)"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$cli" serve --port "$port" --voice "$model" --workers 8 --threads 1 --log-level info 2>serve.log &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  grep -q "listening" serve.log && break
  kill -0 "$pid" 2>/dev/null || { cat serve.log; exit 1; }
  sleep 0.1
done
grep -q "listening" serve.log || { echo "serve did not start"; cat serve.log; exit 1; }

kib() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$pid/status"; }
loaded=$(kib VmRSS)

sentences=(
  "Speech synthesis turns written words into sound that a listener can follow."
  "A voice model learns how each phoneme should sound in its context."
  "The phonemizer first decides which phonemes a sentence contains."
  "Numbers such as 1984 are spelled out, and punctuation shapes the pauses."
  "When the text is long, it is spoken sentence after sentence."
  "Is the first sentence ready before the last one has been made?"
  "A reader hears the start of a paragraph while the rest is still coming."
  "Two voices may speak at the same time, each on a thread of its own."
)
clients=()
for i in "${!sentences[@]}"; do
  curl -sf --max-time 240 -o "speech$i.wav" --get --data-urlencode "text=${sentences[$i]}" \
    "http://127.0.0.1:$port/speak" &
  clients+=($!)
done
for c in "${clients[@]}"; do wait "$c" || { echo "a /speak request failed"; cat serve.log; exit 1; }; done
for i in "${!sentences[@]}"; do
  [ "$(stat -c %s "speech$i.wav")" -gt 100000 ] || { echo "speech$i.wav is too short"; exit 1; }
done

peak=$(kib VmHWM)
bound=$((loaded * 13 / 10))
echo "loaded ${loaded} kB, peak ${peak} kB, bound for idle ${bound} kB"
[ "$peak" -gt $((loaded * 2)) ] || { echo "the burst did not run at once (peak ${peak} kB)"; exit 1; }
# The last run's worker gives the memory back as it ends, just after its
# client has the last byte: wait for it, bounded.
idle=0
for _ in $(seq 1 50); do
  idle=$(kib VmRSS)
  [ "$idle" -le "$bound" ] && break
  sleep 0.1
done
echo "idle ${idle} kB ($(python3 -c "print('%.2f' % ($idle / $loaded))")x the loaded voice)"
[ "$idle" -le "$bound" ] || { echo "the idle service kept the burst's memory"; exit 1; }
