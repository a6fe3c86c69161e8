#!/usr/bin/python3
"""Checks the demo voice's phoneme ID map and the fixture configurations.

    check_coverage.py REPO_ROOT CORPUS

- Every codepoint that espeak-ng prints in IPA mode for the English corpus,
  in the voices en-us and en-gb, has an entry in the demo voice's map (run as
  a separate espeak-ng process, as the engine's own tests must).
- The map is well formed: one symbol per key, one ID per symbol, IDs unique,
  '_' is the pad ID 0, and the framing and punctuation symbols are there.
- Every fixture configuration carries the same map, the voice en-us and the
  sample rate 22050; echo's length_scale is 1.2.
"""

import json
import os
import subprocess
import sys
import unicodedata

VOICES = ["en-us", "en-gb"]
REQUIRED = ["_", "^", "$", " ", ".", ",", "!", "?", ";", ":", "-", "'", '"']


def describe(ch):
    return "U+%04X %s" % (ord(ch), unicodedata.name(ch, "(unnamed)"))


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_map(id_map, faults):
    ids = []
    for key, value in id_map.items():
        if len(key) != 1:
            faults.append("map key %r is not one codepoint" % key)
        if not (isinstance(value, list) and len(value) == 1 and isinstance(value[0], int)):
            faults.append("map value of %r is not one integer ID: %r" % (key, value))
            continue
        ids.append(value[0])
    if len(set(ids)) != len(ids):
        faults.append("map IDs are not unique")
    if id_map.get("_") != [0]:
        faults.append("'_' is not the pad ID 0: %r" % id_map.get("_"))
    for sym in REQUIRED:
        if sym not in id_map:
            faults.append("map lacks %r (%s)" % (sym, describe(sym)))
    if len(id_map) > 512:
        faults.append("map has %d entries, more than the engine keeps (512)" % len(id_map))


def check_coverage(id_map, corpus, faults):
    # The espeak-ng program probes the sound server as the library does, so it
    # gets the same unreachable one.
    env = dict(os.environ)
    env.setdefault("PULSE_SERVER", "unix:/dev/null")
    for voice in VOICES:
        result = subprocess.run(["espeak-ng", "--ipa", "-q", "-v", voice, "-f", corpus], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if result.returncode != 0:
            faults.append("espeak-ng -v %s failed (%d): %s"
                          % (voice, result.returncode, result.stderr.decode(errors="replace")))
            continue
        text = result.stdout.decode("utf-8")
        seen = set(text) - {"\n"}
        # Guard against a silent espeak-ng: English gives dozens of symbols.
        if len(seen) < 30:
            faults.append("espeak-ng -v %s gave only %d distinct codepoints" % (voice, len(seen)))
        missing = sorted(ch for ch in seen if ch not in id_map)
        for ch in missing:
            faults.append("%s: %s is not in the demo map" % (voice, describe(ch)))
        print("%s: %d distinct codepoints, %d missing" % (voice, len(seen), len(missing)))


def check_fixture_configs(repo, demo, faults):
    fixture_dir = os.path.join(repo, "tests", "fixtures", "models")
    names = sorted(n for n in os.listdir(fixture_dir) if n.endswith(".onnx.json"))
    if not names:
        faults.append("no fixture configurations in " + fixture_dir)
    for name in names:
        config = load(os.path.join(fixture_dir, name))
        if config.get("phoneme_id_map") != demo["phoneme_id_map"]:
            faults.append("%s: phoneme_id_map differs from the demo voice's" % name)
        if config.get("espeak", {}).get("voice") != "en-us":
            faults.append("%s: espeak voice is not en-us" % name)
        if config.get("audio", {}).get("sample_rate") != 22050:
            faults.append("%s: sample rate is not 22050" % name)
        want = 1.2 if name == "echo.onnx.json" else 1.0
        inference = config.get("inference", {})
        got = (inference.get("noise_scale"), inference.get("length_scale"), inference.get("noise_w"))
        if got != (0.667, want, 0.8):
            faults.append("%s: inference scales are %r" % (name, got))
        if not os.path.isfile(os.path.join(fixture_dir, name[: -len(".json")])):
            faults.append("%s: no model beside it" % name)


def main(argv):
    if len(argv) != 2:
        print("usage: check_coverage.py REPO_ROOT CORPUS", file=sys.stderr)
        return 2
    repo, corpus = argv
    demo = load(os.path.join(repo, "voices", "demo", "demo.onnx.json"))
    faults = []
    if demo.get("espeak", {}).get("voice") != "en-us":
        faults.append("demo voice is not en-us")
    id_map = demo.get("phoneme_id_map", {})
    check_map(id_map, faults)
    check_coverage(id_map, corpus, faults)
    check_fixture_configs(repo, demo, faults)
    for fault in faults:
        print("FAIL: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
