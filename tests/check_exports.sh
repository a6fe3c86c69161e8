#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the public API: the
# seven tts_ functions of kelvomar_tts.h and the kelvomar_ functions of
# kelvomar.h, and nothing else.
# NM: the nm that reads the library (a cross nm for another target).
set -euo pipefail
lib="$1"
expected=$(sort "$(dirname "$0")/exports.txt")
actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public API:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, as expected"
