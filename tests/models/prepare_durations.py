#!/usr/bin/python3
"""Makes the models of the durations tool's test and checks the tool's own
answers: the benchmark model without durations (as an export comes), the
tool's output on it, and the generator's own model, which must be the tool's
bytes; the tool refuses a model with no duration step and leaves one that has
durations as it is.

    prepare_durations.py REPO_ROOT OUT_DIR

Exit 0: made and checked; 1: a check failed; 77: this python lacks onnx or
numpy (the tests are skipped).
"""

import os
import shutil
import subprocess
import sys


def run(*args):
    return subprocess.run([sys.executable] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)


def main(argv):
    if len(argv) != 2:
        print("usage: prepare_durations.py REPO_ROOT OUT_DIR", file=sys.stderr)
        return 2
    repo, out = argv
    try:
        import numpy  # noqa: F401
        import onnx  # noqa: F401
    except ImportError as e:
        print("SKIP: %s has no onnx/numpy (%s)" % (sys.executable, e))
        return 77
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    generator = os.path.join(repo, "bench", "make_vits_model.py")
    tool = os.path.join(repo, "tools", "add_durations.py")
    faults = []
    for flag, name in (("--without-durations", "plain"), (None, "generated")):
        made = run(generator, *([flag] if flag else []), os.path.join(out, name))
        if made.returncode != 0:
            print(made.stdout.decode())
            return 1
        shutil.move(os.path.join(out, name, "vits_bench.onnx"), os.path.join(out, name + ".onnx"))
    plain, tooled = os.path.join(out, "plain.onnx"), os.path.join(out, "tooled.onnx")
    done = run(tool, plain, tooled)
    if done.returncode != 0:
        faults.append("the tool failed on the benchmark model: %s" % done.stdout.decode())
    else:
        with open(tooled, "rb") as f, open(os.path.join(out, "generated.onnx"), "rb") as g:
            if f.read() != g.read():
                faults.append("the generator's model is not the tool's output")
        os.remove(os.path.join(out, "generated.onnx"))  # 112 MB, the same bytes
        # A second run finds the output there and leaves the file alone.
        before = os.stat(tooled).st_mtime_ns
        again = run(tool, tooled)
        if again.returncode != 0 or os.stat(tooled).st_mtime_ns != before or \
                b"already has" not in again.stdout:
            faults.append("a model with durations was not left as it was: %s"
                          % again.stdout.decode())
    # The tone fixture has no duration step: refused, nothing written.
    tones = os.path.join(repo, "tests", "fixtures", "models", "tones.onnx")
    target = os.path.join(out, "tones.onnx")
    refused = run(tool, tones, target)
    if refused.returncode != 1 or b"no duration step" not in refused.stdout or \
            os.path.exists(target):
        faults.append("a model without a duration step was not refused: status %d, %s"
                      % (refused.returncode, refused.stdout.decode()))
    for fault in faults:
        print("FAIL: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
