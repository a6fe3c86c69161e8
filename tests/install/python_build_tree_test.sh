#!/usr/bin/env bash
# Follows docs/python.md from a build tree, word for word: its commands that
# make the wheel from the build and install it into a fresh venv, then its
# example (with a stand-in for the player it calls). Offline, with no
# KELVOMAR_TTS_LIBRARY: the library must come from the installed wheel, not
# from the build tree or a copy installed on this machine.
#
#   PYTHON=/usr/bin/python3 python_build_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
python=${PYTHON:?the test names its Python in PYTHON}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvomar-python-steps.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A source root whose build/ is this build: the steps write dist/ and venv/
# here, not in the real source tree.
root=$work/root
mkdir "$root"
for entry in LICENSE python scripts voices; do ln -s "$source/$entry" "$root/$entry"; done
ln -s "$build" "$root/build"

# The shell block under "From a build tree" and the first Python example.
"$python" - "$source/docs/python.md" "$work/steps.sh" "$root/example.py" <<'PY' ||
import re, sys
text = open(sys.argv[1]).read()
steps = re.search(r"From a build tree[\s\S]*?\n\n((?:      \S.*\n)+)", text)
example = re.search(r"```python\n(.*?)```", text, re.S)
if not steps or not example:
    sys.exit("docs/python.md: no build-tree steps or no Python example")
with open(sys.argv[2], "w") as f:
    f.write("".join(line[6:] + "\n" for line in steps.group(1).splitlines()))
with open(sys.argv[3], "w") as f:
    f.write("played = []\ndef play(samples, rate):\n    played.append((len(samples), rate))\n\n")
    f.write(example.group(1))
    f.write("\nassert played and all(n > 0 and r == 22050 for n, r in played), played\n")
PY
  fail "extracting the steps"
grep -q 'example.py' "$work/steps.sh" || fail "the steps do not run the example: $(cat "$work/steps.sh")"
printf 'The first sentence. And a second one.\n' >"$root/chapter.txt"

mkdir "$work/home"
echo "== steps: $(tr '\n' ';' <"$work/steps.sh")"
(cd "$root" && env -u KELVOMAR_TTS_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH HOME="$work/home" \
  PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash -euo pipefail "$work/steps.sh") \
  >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; fail "the documented steps"; }
cat "$work/out.txt"
grep -q '^22050 ' "$work/out.txt" || fail "the example printed no sample rate"
grep -q 'file not found' "$work/out.txt" || fail "the example printed no error"

loaded=$(cd "$root" && env -u KELVOMAR_TTS_LIBRARY HOME="$work/home" venv/bin/python -c \
  'import kelvomar_tts; kelvomar_tts.load_library(); print(kelvomar_tts.library_path())')
case "$loaded" in
  "$root"/venv/*/kelvomar_tts/_native/libkelvomar-tts.so.1) echo "loaded $loaded" ;;
  *) fail "the library came from $loaded, not from the wheel in the venv" ;;
esac
