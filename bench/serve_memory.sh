#!/usr/bin/env bash
# Peak resident memory of `kelvomar-tts serve` holding one voice, against one
# `kelvomar-tts speak` process on the same voice: serve answers one /speak and
# one /tts of TEXT, then /shutdown. Runs RUNS times each, interleaved, and
# prints the medians (kB, from /usr/bin/time -f %M) and their ratio.
#
#   bench/serve_memory.sh CLI [RUNS] [MODEL]
set -euo pipefail
cli=${1:?usage: bench/serve_memory.sh CLI [RUNS] [MODEL]}
runs=${2:-5}
model_args=()
[ -n "${3:-}" ] && model_args=(--model "$3")
text="Hello world. How are you today? This is a test of the service."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

serve_once() {
  local port log
  port=$(free_port)
  log="$work/serve.log"
  rm -f "$log"
  (cd "$work" && /usr/bin/time -f %M -o "$work/serve.rss" "$cli" serve --port "$port" \
    "${model_args[@]}" 2>"$log") &
  local pid=$! i
  for i in $(seq 1 600); do
    grep -q "listening" "$log" 2>/dev/null && break
    sleep 0.05
  done
  local ok=1
  curl -sf --max-time 60 -o /dev/null --get --data-urlencode "text=$text" \
    "http://127.0.0.1:$port/speak" || ok=0
  curl -sf --max-time 60 -o /dev/null --get --data-urlencode "text=$text" \
    --data-urlencode "fileName=served.wav" "http://127.0.0.1:$port/tts" || ok=0
  curl -s --max-time 10 -o /dev/null "http://127.0.0.1:$port/shutdown" || kill "$pid"
  wait "$pid" || true
  [ "$ok" = 1 ] || { echo "serve did not answer: $(cat "$log")" >&2; exit 1; }
  cat "$work/serve.rss"
}

speak_once() {
  /usr/bin/time -f %M -o "$work/speak.rss" "$cli" speak "${model_args[@]}" --quiet \
    -o "$work/spoken.wav" "$text" >/dev/null
  cat "$work/speak.rss"
}

serve=() speak=()
for _ in $(seq 1 "$runs"); do
  serve+=("$(serve_once)")
  speak+=("$(speak_once)")
done
python3 - "${serve[*]}" "${speak[*]}" <<'PY'
import statistics, sys
serve = [int(x) for x in sys.argv[1].split()]
speak = [int(x) for x in sys.argv[2].split()]
s, p = statistics.median(serve), statistics.median(speak)
print("serve peak RSS, median of %d: %d kB (%s)" % (len(serve), s, " ".join(map(str, serve))))
print("speak peak RSS, median of %d: %d kB (%s)" % (len(speak), p, " ".join(map(str, speak))))
print("ratio serve/speak: %.3f" % (s / p))
PY
