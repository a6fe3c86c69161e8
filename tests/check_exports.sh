#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the public API.
# NM: the nm that reads the library (a cross nm for another target).
set -euo pipefail
lib="$1"
expected="tts_cleanup
tts_load_model
tts_shutdown
tts_start_server
tts_to_file
tts_to_file_clone
tts_voice_convert"
actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public API:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, as expected"
