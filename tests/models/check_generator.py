#!/usr/bin/python3
"""Regenerates the fixture models and the speaking demo voice into a scratch
directory and compares them byte for byte with the committed files.

The demo voice is compared only where the installed espeak-ng is the one that
recorded it (the model's "recorded_with" metadata): another version may speak
its units differently.

    check_generator.py REPO_ROOT SCRATCH_DIR

Exit 0: identical; 1: a file differs, is missing or is stale; 77: this python
lacks onnx or numpy (the test is skipped).
"""

import os
import shutil
import subprocess
import sys

# Generated directories and the files in them that the generator does not write.
GENERATED_DIRS = {
    os.path.join("tests", "fixtures", "models"): set(),
}
SPEECH_DIR = os.path.join("voices", "demo")
SPEECH_FILES = ["demo.onnx", "demo.onnx.json"]


def listing(root, rel):
    path = os.path.join(root, rel)
    if not os.path.isdir(path):
        return set()
    return {name for name in os.listdir(path) if os.path.isfile(os.path.join(path, name))}


def check_speech_voice(repo, scratch, faults):
    """Number of files compared; none when this espeak-ng did not record it."""
    import onnx
    generator = os.path.join(repo, "tools", "make_speech_voice.py")
    model = onnx.load(os.path.join(repo, SPEECH_DIR, "demo.onnx"), load_external_data=False)
    recorded = {p.key: p.value for p in model.metadata_props}.get("recorded_with")
    installed = subprocess.run([sys.executable, generator, "--espeak-version"], check=True,
                               stdout=subprocess.PIPE).stdout.decode().strip()
    if recorded != installed:
        print("note: %s was recorded with %s, this machine has %s: not compared"
              % (SPEECH_DIR, recorded, installed))
        return 0
    out = os.path.join(scratch, SPEECH_DIR)
    subprocess.run([sys.executable, generator, "--out-dir", out], check=True)
    for name in SPEECH_FILES:
        with open(os.path.join(out, name), "rb") as f:
            new = f.read()
        with open(os.path.join(repo, SPEECH_DIR, name), "rb") as f:
            old = f.read()
        if new != old:
            faults.append("%s: differs from a fresh run (%d bytes committed, %d generated)"
                          % (os.path.join(SPEECH_DIR, name), len(old), len(new)))
    return len(SPEECH_FILES)


def main(argv):
    if len(argv) != 2:
        print("usage: check_generator.py REPO_ROOT SCRATCH_DIR", file=sys.stderr)
        return 2
    repo, scratch = argv
    try:
        import numpy  # noqa: F401
        import onnx  # noqa: F401
    except ImportError as e:
        print("SKIP: %s has no onnx/numpy (%s); install python3-onnx and python3-numpy"
              % (sys.executable, e))
        return 77

    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    generator = os.path.join(repo, "tools", "make_voices.py")
    subprocess.run([sys.executable, generator, "--out-root", scratch], check=True)

    faults = []
    compared = 0
    for rel, hand_written in GENERATED_DIRS.items():
        fresh = listing(scratch, rel)
        committed = listing(repo, rel) - hand_written
        for name in sorted(fresh - committed):
            faults.append("%s: generated but not committed" % os.path.join(rel, name))
        for name in sorted(committed - fresh):
            faults.append("%s: committed but no longer generated" % os.path.join(rel, name))
        for name in sorted(fresh & committed):
            with open(os.path.join(scratch, rel, name), "rb") as f:
                new = f.read()
            with open(os.path.join(repo, rel, name), "rb") as f:
                old = f.read()
            compared += 1
            if new != old:
                faults.append("%s: differs from a fresh run (%d bytes committed, %d generated)"
                              % (os.path.join(rel, name), len(old), len(new)))

    # A second run into the same place must give the same bytes again.
    first = {}
    for rel in GENERATED_DIRS:
        for name in listing(scratch, rel):
            with open(os.path.join(scratch, rel, name), "rb") as f:
                first[os.path.join(rel, name)] = f.read()
    subprocess.run([sys.executable, generator, "--out-root", scratch], check=True)
    for path, data in sorted(first.items()):
        with open(os.path.join(scratch, path), "rb") as f:
            if f.read() != data:
                faults.append("%s: two runs of the generator differ" % path)

    compared += check_speech_voice(repo, scratch, faults)
    if compared == 0:
        faults.append("nothing was compared")
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        print("Regenerate with: /usr/bin/python3 tools/make_voices.py "
              "(and tools/make_speech_voice.py for voices/demo)")
        return 1
    print("%d generated files match the committed ones" % compared)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
