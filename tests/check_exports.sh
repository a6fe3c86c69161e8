#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the public API: every
# TTS_API function of kelvomar_tts.h and kelvomar.h (the list that
# cmake/exports.cmake makes from them), and nothing else.
#   check_exports.sh LIBRARY EXPORTS_LIST
# NM: the nm that reads the library (a cross nm for another target).
set -euo pipefail
lib="$1"
expected=$(sort "$2")
actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public API:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, as expected"
