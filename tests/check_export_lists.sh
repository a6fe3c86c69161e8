#!/usr/bin/env bash
# The exports are named in three files: exports.txt (what the export checks
# compare with), cmake/kelvomar-tts.map (the Linux linker's version script) and
# cmake/kelvomar-tts.def (shipped for MSVC hosts). An export added to one and
# not the others fails here, before any library is built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expected=$(sort "$here/exports.txt")
map=$(awk '/global:/ {t = 1; next} /local:/ {t = 0} t && NF {sub(/;.*/, ""); print $1}' \
  "$here/../cmake/kelvomar-tts.map" | sort)
def=$(awk '/^EXPORTS/ {t = 1; next} t && NF && $1 !~ /^;/ {print $1}' \
  "$here/../cmake/kelvomar-tts.def" | sort)
status=0
for pair in "kelvomar-tts.map:$map" "kelvomar-tts.def:$def"; do
  name=${pair%%:*}
  listed=${pair#*:}
  if [ "$listed" != "$expected" ]; then
    echo "cmake/$name does not name the exports of tests/exports.txt:" >&2
    diff <(echo "$expected") <(echo "$listed") >&2 || true
    status=1
  fi
done
[ $status -eq 0 ] && echo "export lists: $(echo "$expected" | wc -l) functions in all three"
exit $status
