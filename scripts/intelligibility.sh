#!/usr/bin/env bash
# Measures how well a speech recogniser understands the demo voice, beside
# espeak-ng's own speech of the same words.
#   scripts/intelligibility.sh [MODEL.onnx]      (default: voices/demo/demo.onnx)
# Speaks every word of the list below into its own file with the voice (through
# the kelvomar-tts CLI) and with espeak-ng, resamples each to 16 kHz mono, and
# recognises it with pocketsphinx against a grammar whose only alternatives are
# the list's words. Prints both accuracies and their ratio. Then speaks a few
# whole sentences and recognises them twice: against a grammar of candidate
# sentences (right or wrong), and with pocketsphinx's general language model
# (the words it heard). Not run by CI: it takes about a minute.
# Needs Debian's pocketsphinx, pocketsphinx-en-us and sox (installed if missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
model="${1:-$root/voices/demo/demo.onnx}"
export ORT_DISABLE_TELEMETRY=1

WORDS="yes no one two three four five six seven eight nine ten hello world water
house green black white red blue dog cat fish bird tree book door money people
time day night morning good bad big small happy thank please help stop open
close phone music coffee number left right north south summer winter apple
orange table window garden friend family school"

SENTENCES=("Hello world."
           "The quick brown fox jumps over the lazy dog."
           "Please call me in the morning."
           "The whole pipeline ran."
           "Open the window and close the door.")
# Wrong candidates beside the right ones: the grammar must tell them apart.
DECOYS=("Yellow bird." "A slow green fox walks under the busy cat."
        "Please tell me in the evening." "The old pipe line was fun."
        "Open the kitchen and lock the car.")

missing=()
for p in pocketsphinx pocketsphinx-en-us sox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >&2
fi
if [ ! -x "$build/bin/kelvomar-tts" ]; then
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DONNXRUNTIME_ROOT="$ort_root"
fi
cli="$build/bin/kelvomar-tts"
am=/usr/share/pocketsphinx/model/en-us
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# recognise WAV GRAMMAR|-: the first hypothesis pocketsphinx prints, lower case.
recognise() {
  local wav=$1 grammar=$2 mono="$work/16k.wav"
  sox -V1 -R "$wav" -r 16000 -c 1 -b 16 "$mono"
  local how=(-lm "$am/en-us.lm.bin")
  [ "$grammar" != - ] && how=(-jsgf "$grammar")
  pocketsphinx_continuous -infile "$mono" -hmm "$am/en-us" -dict "$am/cmudict-en-us.dict" \
    "${how[@]}" -logfn /dev/null 2>/dev/null | grep -v '^$' | head -n 1 | tr 'A-Z' 'a-z' || true
}

speak_voice() { "$cli" speak --model "$model" --output "$2" -- "$1" >/dev/null 2>&1; }
speak_espeak() { espeak-ng -v en-us -w "$2" "$1"; }

{
  echo "#JSGF V1.0;"
  echo "grammar words;"
  echo "public <word> = $(echo $WORDS | sed 's/ / | /g');"
} >"$work/words.gram"

total=0 voice_ok=0 espeak_ok=0
for w in $WORDS; do
  total=$((total + 1))
  speak_voice "$w" "$work/v.wav"
  speak_espeak "$w" "$work/e.wav"
  v=$(recognise "$work/v.wav" "$work/words.gram")
  e=$(recognise "$work/e.wav" "$work/words.gram")
  [ "$v" = "$w" ] && voice_ok=$((voice_ok + 1))
  [ "$e" = "$w" ] && espeak_ok=$((espeak_ok + 1))
  printf '%-10s voice: %-10s espeak-ng: %s\n' "$w" "${v:--}" "${e:--}"
done

norm() { echo "$1" | tr 'A-Z' 'a-z' | tr -d '.,!?'; }
{
  echo "#JSGF V1.0;"
  echo "grammar sentences;"
  printf 'public <s> = '
  first=1
  for s in "${SENTENCES[@]}" "${DECOYS[@]}"; do
    [ $first -eq 1 ] || printf ' | '
    first=0
    printf '( %s )' "$(norm "$s")"
  done
  echo ';'
} >"$work/sentences.gram"

sent_ok=0 sent_espeak_ok=0
echo
for s in "${SENTENCES[@]}"; do
  speak_voice "$s" "$work/s.wav"
  speak_espeak "$s" "$work/se.wav"
  g=$(recognise "$work/s.wav" "$work/sentences.gram")
  ge=$(recognise "$work/se.wav" "$work/sentences.gram")
  [ "$g" = "$(norm "$s")" ] && sent_ok=$((sent_ok + 1))
  [ "$ge" = "$(norm "$s")" ] && sent_espeak_ok=$((sent_espeak_ok + 1))
  printf 'sentence: %s\n  grammar:   voice: %s / espeak-ng: %s\n' "$s" "${g:--}" "${ge:--}"
  printf '  free (voice):     %s\n' "$(recognise "$work/s.wav" -)"
  printf '  free (espeak-ng): %s\n' "$(recognise "$work/se.wav" -)"
done

echo
python3 - "$total" "$voice_ok" "$espeak_ok" "$sent_ok" "$sent_espeak_ok" "${#SENTENCES[@]}" <<'EOF'
import sys
total, voice, espeak, sent_ok, sent_espeak_ok, sent_total = map(int, sys.argv[1:])
print("words: %d" % total)
print("demo voice: %d/%d = %.2f" % (voice, total, voice / total))
print("espeak-ng:  %d/%d = %.2f" % (espeak, total, espeak / total))
print("ratio (demo voice / espeak-ng): %.2f" % (voice / espeak if espeak else float("nan")))
print("sentences picked from %d candidates: demo voice %d/%d, espeak-ng %d/%d"
      % (2 * sent_total, sent_ok, sent_total, sent_espeak_ok, sent_total))
EOF
