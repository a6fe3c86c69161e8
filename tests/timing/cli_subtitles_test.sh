#!/usr/bin/env bash
# speak --subtitles and --timings with the demo voice: ffprobe reads the SRT
# and WebVTT files as subtitles, every cue lies inside the audio, a cue never
# spans two sentences, and the JSON's words are the text's, in order.
#
#   cli_subtitles_test.sh CLI MODEL WORK_DIR
set -euo pipefail
cli=$1 model=$2 work=$3
# A cross-built CLI runs under the target's emulator (tests/arm64/qemu-run.sh).
run_cli() {
  if [ -n "${KELVOMAR_TEST_RUNNER:-}" ]; then bash "$KELVOMAR_TEST_RUNNER" "$cli" "$@"; else "$cli" "$@"; fi
}
command -v ffprobe >/dev/null || { echo "skipped: no ffprobe (scripts/setup.sh installs ffmpeg)"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cat > chapter.txt <<'TEXT'
Chapter 12. The river ran for 3.14 miles, past Dr. Smith's mill, in 1999.

"Well," she said at 5:30 pm, "of the 21 boats, none came back." It was cold!
TEXT
run_cli speak --model "$model" -f chapter.txt -o chapter.wav --subtitles chapter.vtt \
  --timings chapter.json --log-level error >/dev/null
run_cli speak --model "$model" -f chapter.txt -o chapter.wav --subtitles chapter.srt \
  --log-level error >/dev/null
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 chapter.wav)
for f in chapter.vtt chapter.srt; do
  ffprobe -v error -i "$f" -show_entries packet=pts_time,duration_time -of csv=p=0 > "$f.cues"
  python3 - "$f.cues" "$duration" "$f" <<'PY'
import sys
cues = [tuple(map(float, l.split(","))) for l in open(sys.argv[1]) if l.strip()]
duration = float(sys.argv[2])
assert len(cues) >= 5, (sys.argv[3], cues)
end = 0.0
for start, length in cues:
    assert start >= end - 1e-3 and length > 0 and start + length <= duration + 1e-3, (start, length)
    end = start + length
PY
done
# The words each cue shows come from one sentence.
python3 - chapter.vtt.cues chapter.json <<'PY'
import json, sys
cues = [tuple(map(float, l.split(","))) for l in open(sys.argv[1]) if l.strip()]
words = json.load(open(sys.argv[2], encoding="utf-8"))["words"]
said = [w["text"] for w in words]
assert said[:3] == ["Chapter", "12", "The"], said
assert "3.14" in said and "1999" in said and "of the" in said and "5:30" in said, said
assert all(a["end"] <= b["start"] + 1e-9 for a, b in zip(words, words[1:])), words
assert len(json.load(open(sys.argv[2]))["phonemes"]) > len(words)
for start, length in cues:
    shown = {w["sentence"] for w in words if start - 2e-3 <= w["start"] < start + length - 1e-3}
    assert len(shown) == 1, (start, length, shown)
PY
echo "subtitles and timings read back"
