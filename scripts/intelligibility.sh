#!/usr/bin/env bash
# Measures how well a speech recogniser understands the demo voice, beside
# espeak-ng's own speech of the same words.
#   scripts/intelligibility.sh [--list FILE]... [MODEL.onnx]
#       (default lists: scripts/intelligibility/common.txt and heldout.txt;
#        default model: voices/demo/demo.onnx)
# Speaks every word of each list into its own file with the voice (through
# the kelvomar-tts CLI) and with espeak-ng, resamples each to 16 kHz mono (sox's
# repeatable dither, so every run gives the same figures), and recognises it
# with pocketsphinx against a grammar whose only alternatives are that list's
# words. Prints both accuracies and their ratio for each list. Then speaks a
# few whole sentences and recognises them twice: against a grammar of
# candidate sentences (right or wrong), and with pocketsphinx's general
# language model (the words it heard). The lists and which of them the voice
# may be tuned on: scripts/intelligibility/README.md. Not run by CI: it takes
# a few minutes. JOBS words are spoken at a time (default 4).
# Needs Debian's pocketsphinx, pocketsphinx-en-us and sox (installed if missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-4}"
lists=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list) lists+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
[ "${#lists[@]}" -gt 0 ] ||
  lists=("$root/scripts/intelligibility/common.txt" "$root/scripts/intelligibility/heldout.txt")
model="${1:-$root/voices/demo/demo.onnx}"
export ORT_DISABLE_TELEMETRY=1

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
export cli="$build/bin/kelvomar-tts" model am=/usr/share/pocketsphinx/model/en-us
work=$(mktemp -d)
export work
trap 'rm -rf "$work"' EXIT

# recognise WAV GRAMMAR|-: the first hypothesis pocketsphinx prints, lower case.
recognise() {
  local wav=$1 grammar=$2 mono="${1%.wav}-16k.wav"
  sox -V1 -R "$wav" -r 16000 -c 1 -b 16 "$mono"
  local how=(-lm "$am/en-us.lm.bin")
  [ "$grammar" != - ] && how=(-jsgf "$grammar")
  pocketsphinx_continuous -infile "$mono" -hmm "$am/en-us" -dict "$am/cmudict-en-us.dict" \
    "${how[@]}" -logfn /dev/null 2>/dev/null | grep -v '^$' | head -n 1 | tr 'A-Z' 'a-z' || true
}
speak_voice() { "$cli" speak --model "$model" --output "$2" -- "$1" >/dev/null 2>&1; }
speak_espeak() { espeak-ng -v en-us -w "$2" "$1"; }

# One word of a list: "WORD VOICE_HEARD ESPEAK_HEARD" ("-" for nothing heard).
word_line() {
  local w=$1 grammar=$2 v e
  speak_voice "$w" "$work/v-$w.wav"
  speak_espeak "$w" "$work/e-$w.wav"
  v=$(recognise "$work/v-$w.wav" "$grammar")
  e=$(recognise "$work/e-$w.wav" "$grammar")
  v=${v// /_} e=${e// /_}
  echo "$w ${v:--} ${e:--}"
}
export -f recognise speak_voice speak_espeak word_line

summary=()
for list in "${lists[@]}"; do
  name=$(basename "$list" .txt)
  words=$(tr -s ' \n' '\n\n' <"$list" | grep -v '^$')
  {
    echo "#JSGF V1.0;"
    echo "grammar words;"
    echo "public <word> = $(echo $words | sed 's/ / | /g');"
  } >"$work/$name.gram"
  echo "== $name ($(echo "$words" | wc -l) words)"
  # In list order, JOBS at a time; each word's files are its own.
  echo "$words" | xargs -P "$jobs" -I{} bash -c 'word_line "$1" "$2"' _ {} "$work/$name.gram" \
    >"$work/$name.out"
  results=$(awk 'NR==FNR { order[$1] = NR; next } { print order[$1], $0 }' \
              <(echo "$words") "$work/$name.out" | sort -n | cut -d' ' -f2-)
  echo "$results" | awk '{ printf "%-12s voice: %-12s espeak-ng: %s\n", $1, $2, $3 }'
  summary+=("$(echo "$results" | awk -v name="$name" '
    { total++; if ($2 == $1) voice++; if ($3 == $1) espeak++ }
    END { printf "%s: %d words; demo voice %d/%d = %.2f, espeak-ng %d/%d = %.2f, ratio %s\n",
                 name, total, voice, total, voice / total, espeak, total, espeak / total,
                 espeak ? sprintf("%.2f", voice / espeak) : "nan" }')")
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
printf '%s\n' "${summary[@]}"
echo "sentences picked from $((2 * ${#SENTENCES[@]})) candidates: demo voice $sent_ok/${#SENTENCES[@]}," \
  "espeak-ng $sent_espeak_ok/${#SENTENCES[@]}"
