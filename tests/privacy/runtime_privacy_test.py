#!/usr/bin/python3
"""Runs C hosts of both interfaces, the CLI and a Python host of the library in
child processes with a 64 KiB command line, a fresh HOME and TMPDIR, no
telemetry or sound-server variable, and with or without a runtime directory,
and checks that each speaks and leaves nothing behind.

    runtime_privacy_test.py --host PRIVACY_HOST --cli CLI|"" --python PYTHON|""
                            --library LIBRARY --source SOURCE_DIR --tmp TMP_ROOT

An empty --cli or --python leaves that host out (no CLI built; a sanitized
library that the system's Python cannot load). KELVOMAR_TEST_RUNNER, when set,
is a program that runs the C host and the CLI (an emulator for another
architecture).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
import wave

ARGS = None
# Under an emulator (KELVOMAR_TEST_RUNNER) the long command line takes minutes.
TIMEOUT = 600 if os.environ.get("KELVOMAR_TEST_RUNNER") else 120
LONG_ARGUMENT = 64 * 1024  # past the length that crashed the runtime's telemetry
TELEMETRY = "ORT_DISABLE_TELEMETRY"
SOUND_SERVER = "PULSE_SERVER"

PYTHON_HOST = """
import sys
import kelvomar_tts
with kelvomar_tts.Voice(sys.argv[1]) as voice:
    voice.speak("Hello world.", sys.argv[2])
"""


def padding():
    # Many words, as a chapter of text would be: one long command line.
    return ("word " * (LONG_ARGUMENT // 5)).encode()


def built(path):
    """The start of a command line that runs a program of this build."""
    runner = os.environ.get("KELVOMAR_TEST_RUNNER")
    return ([runner.encode()] if runner else []) + [path.encode()]


def all_entries(root):
    found = []
    for base, dirs, files in os.walk(root):
        found += [os.path.relpath(os.path.join(base, n), root) for n in dirs + files]
    return sorted(found)


class Clean(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARGS.tmp, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=ARGS.tmp)
        self.addCleanup(self.dir.cleanup)

    def run_host(self, name, argv, runtime_dir=True, **variables):
        """Runs argv in fresh HOME and TMPDIR directories, and a fresh
        XDG_RUNTIME_DIR unless runtime_dir is False; variables are added to
        the environment."""
        root = os.path.join(self.dir.name, name)
        dirs = {key: os.path.join(root, key.lower()) for key in ("HOME", "TMPDIR", "RUN")}
        for d in dirs.values():
            os.makedirs(d)
        env = {k: v for k, v in os.environ.items()
               if k not in (TELEMETRY, SOUND_SERVER) and not k.startswith("XDG_")}
        env.update(HOME=dirs["HOME"], TMPDIR=dirs["TMPDIR"],
                   PYTHONPATH=os.path.join(ARGS.source, "python"),
                   KELVOMAR_TTS_LIBRARY=ARGS.library, **variables)
        if runtime_dir:
            env["XDG_RUNTIME_DIR"] = dirs["RUN"]
        out = os.path.join(root, "out.wav")
        argv = [a.replace(b"@OUT@", out.encode()) for a in argv]
        r = subprocess.run(argv, env=env, cwd=root, capture_output=True, timeout=TIMEOUT)
        return r, out, dirs

    def hosts(self):
        model = os.path.join(ARGS.source, "voices/demo/demo.onnx").encode()
        rows = [(interface, built(ARGS.host) + [interface.encode(), model, b"@OUT@", padding()])
                for interface in ("tts", "native")]
        if ARGS.cli:
            rows.append(("CLI", built(ARGS.cli) + [b"speak", b"--model", model,
                                                    b"--output", b"@OUT@", b"--", padding()]))
        if ARGS.python:
            rows.append(("Python", [ARGS.python.encode(), b"-c", PYTHON_HOST.encode(), model,
                                    b"@OUT@", padding()]))
        return rows

    def test_long_command_line_speaks_and_leaves_nothing(self):
        # Without a runtime directory (CI, root, cron) espeak-ng's sound
        # library would put its files under TMPDIR and HOME instead.
        for name, argv in self.hosts():
            for runtime_dir in (False, True):
                with self.subTest(name, runtime_dir=runtime_dir):
                    self.assertGreaterEqual(sum(len(a) + 1 for a in argv), LONG_ARGUMENT)
                    r, out, dirs = self.run_host("%s-%s" % (name, runtime_dir), argv,
                                                 runtime_dir=runtime_dir)
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-2000:])
                    with wave.open(out, "rb") as w:
                        self.assertGreater(w.getnframes(), 0)
                    for key in ("HOME", "TMPDIR", "RUN"):
                        self.assertEqual(all_entries(dirs[key]), [], key)

    def test_a_host_choice_is_kept(self):
        # Each variable as the host finds it after a load, synthesis and
        # cleanup: the library's defaults, or the host's own value.
        model = os.path.join(ARGS.source, "voices/demo/demo.onnx").encode()
        server = "unix:" + os.path.join(self.dir.name, "no-sound-server")
        rows = [({}, "1", "(unset)"),
                ({TELEMETRY: "0"}, "0", "(unset)"),
                ({TELEMETRY: "1"}, "1", "(unset)"),
                ({TELEMETRY: ""}, "1", "(unset)"),
                ({SOUND_SERVER: server}, "1", server),
                ({SOUND_SERVER: ""}, "1", "")]
        for index, (variables, telemetry, sound_server) in enumerate(rows):
            for interface in ("tts", "native"):
                with self.subTest(variables=variables, interface=interface):
                    argv = built(ARGS.host) + [interface.encode(), model, b"@OUT@"]
                    r, _, dirs = self.run_host("choice-%d-%s" % (index, interface), argv,
                                               runtime_dir=False, **variables)
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    self.assertEqual(r.stdout.decode(), "%s=%s\n%s=%s\n" % (
                        TELEMETRY, telemetry, SOUND_SERVER, sound_server))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("host", "cli", "python", "library", "source", "tmp"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
