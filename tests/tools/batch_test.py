#!/usr/bin/python3
"""Runs kelvomar-tts batch as a user would: manifests checked before any
speech, outputs and their manifest, a run killed and run again.

    batch_test.py CLI SOURCE_DIR TMP_ROOT [unittest arguments...]

The WAV files are read back with Python's wave module, a reader independent
of the engine's writer.
"""

import collections
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

CLI = SOURCE = TMP_ROOT = DEMO = FIXTURES = None
TIMEOUT = 120


def run(args, cwd=None):
    return subprocess.run(CLI + ["batch"] + args, cwd=cwd, capture_output=True, timeout=TIMEOUT)


_build = None


def build_features():
    """What this build of the library can do beyond WAV and PCM: the formats
    `info` lists, and whether it reads markup (a build without their
    libraries does neither)."""
    global _build
    if _build is None:
        info = subprocess.run(CLI + ["info"], capture_output=True, timeout=TIMEOUT)
        markup = subprocess.run(CLI + ["speak", "--ssml", "--output-raw", "--quiet"],
                                input=b"<speak>Hi.</speak>", capture_output=True,
                                timeout=TIMEOUT)
        _build = (set(json.loads(info.stdout)["formats"]), markup.returncode == 0)
    return _build


def write_jsonl(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for row in rows:
            f.write(json.dumps(row) + "\n")


def results(out_dir):
    """The whole lines of the output manifest, parsed."""
    with open(os.path.join(out_dir, "manifest.jsonl"), "rb") as f:
        data = f.read()
    return [json.loads(line) for line in data.split(b"\n")[:-1]]


def wav_frames(path):
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth()) == (1, 2), path
        return w.getnframes(), w.getframerate()


class Base(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP_ROOT, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=TMP_ROOT)
        self.addCleanup(self.dir.cleanup)
        self.tmp = self.dir.name
        self.out = os.path.join(self.tmp, "out")

    def path(self, name):
        return os.path.join(self.tmp, name)

    def multi_speaker_voice(self):
        """The echo model with a speaker input as a voice named "multi",
        speakers ann (0) and bo (2) of three."""
        voices = self.path("voices")
        os.makedirs(voices, exist_ok=True)
        model = os.path.join(voices, "multi.onnx")
        with open(os.path.join(FIXTURES, "echo_sid.onnx"), "rb") as f, open(model, "wb") as g:
            g.write(f.read())
        with open(os.path.join(FIXTURES, "echo_sid.onnx.json")) as f:
            facts = json.load(f)
        facts.update(num_speakers=3, speaker_id_map={"ann": 0, "bo": 2})
        with open(model + ".json", "w") as f:
            json.dump(facts, f)
        return model

    def assert_outputs_match_results(self, rows):
        """Every row once in the output manifest, its file there, complete,
        and nothing else in the directory."""
        lines = results(self.out)
        ids = collections.Counter(line["id"] for line in lines)
        self.assertEqual(sorted(ids), sorted(r["id"] for r in rows))
        self.assertEqual(set(ids.values()), {1}, "a row was recorded twice")
        for line in lines:
            self.assertNotIn("error", line)
            frames, rate = wav_frames(os.path.join(self.out, line["file"]))
            self.assertEqual((frames, rate), (line["samples"], line["sample_rate"]))
            self.assertAlmostEqual(line["duration"], frames / rate, places=3)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(["manifest.jsonl"] + [line["file"] for line in lines]))


class Checks(Base):
    def test_every_problem_is_reported_with_its_line_before_anything_is_spoken(self):
        model = self.multi_speaker_voice()
        manifest = self.path("rows.jsonl")
        rows = [
            '{"id": "a", "text": "Fine."}',
            '{"id": "a", "text": "The same id."}',
            '{"id": "A", "text": "A name that only differs in case."}',
            '{"id": "b", "text": "   "}',
            '{"id": "c", "text": "Who?", "voice": "nobody"}',
            '{"id": "d", "text": "Who?", "voice": "multi", "speaker": "cy"}',
            '{"id": "e", "text": "Who?", "voice": "multi", "speaker": 3}',
            '{"id": "x/../../up", "text": "Out of the directory."}',
            '{"id": "f", "text": "Fast.", "rate": 50}',
            '{"id": "g", "text": "Odd.", "format": "aiff"}',
            '{"id": "h", "text": "Both.", "ssml": "<speak>Both.</speak>"}',
            '{"id": "i", "text": "broken',
            '{"id": "j"}',
            '{"id": "k", "text": "Fine too.", "voice": "multi", "speaker": "bo"}',
        ]
        with open(manifest, "w") as f:
            f.write("\n".join(rows) + "\n")
        for dry in ([], ["--dry-run"]):
            r = run([manifest, "--out", self.out, "--voice", model] + dry)
            err = r.stderr.decode()
            self.assertEqual(r.returncode, 1, err)
            problems = [line for line in err.splitlines() if line.startswith("kelvomar-tts: " + manifest + ":")]
            lines = [int(p.split(":")[2]) for p in problems]
            self.assertEqual(lines, list(range(2, 14)), err)
            for line, words in [(2, "line 1's"), (3, "A.wav is line 1's"), (4, "empty"),
                                (5, "no voice 'nobody'"), (6, "no speaker 'cy'"),
                                (7, "no speaker 3"), (8, "'/'"), (9, "rate"),
                                (10, "no format 'aiff'"), (11, "not both"),
                                (12, "does not end"), (13, "no text")]:
                self.assertIn(words, problems[line - 2])
            self.assertIn("12 problems", err)
            self.assertFalse(os.path.exists(self.out), "nothing is made before the checks pass")

    def test_a_corpus_table_is_read_by_its_header_s_delimiter(self):
        tables = {
            "pipe.csv": "id|text|normalized_text\nLJ001|Dr. Smith said \"hi\", twice.|Doctor\n"
                        "LJ002|Second row.|x\n",
            "tabs.tsv": "text\tid\nFirst, with a comma.\tt1\nSecond.\tt2\n",
            "quoted.csv": 'id,text\nq1,"Quoted, with ""quotes""."\nq2,Plain.\n',
        }
        for name, table in tables.items():
            with self.subTest(name):
                manifest = self.path(name)
                with open(manifest, "w") as f:
                    f.write(table)
                out = os.path.join(self.tmp, name + "-out")
                r = run([manifest, "--out", out, "--workers", "2", "--quiet"])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stderr, b"", "--quiet: no progress, only errors")
                ids = sorted(line["id"] for line in results(out))
                self.assertEqual(len(ids), 2)
                for i in ids:
                    self.assertGreater(wav_frames(os.path.join(out, i + ".wav"))[0], 0)
        bad = self.path("bad.csv")
        with open(bad, "w") as f:
            f.write("id|text\nx|one|two\n")
        r = run([bad, "--out", self.out])
        self.assertIn(bad + ":2: 3 fields, the header has 2", r.stderr.decode())

    def test_an_unwritable_output_directory_is_refused_before_speaking(self):
        manifest = self.path("rows.jsonl")
        write_jsonl(manifest, [{"text": "Hello."}])
        blocker = self.path("file")
        open(blocker, "w").close()
        for flags in ([], ["--dry-run"]):
            r = run([manifest, "--out", os.path.join(blocker, "sub")] + flags)
            self.assertEqual(r.returncode, 1)
            self.assertIn("cannot write the outputs into", r.stderr.decode())


class Runs(Base):
    def test_rows_reach_their_files_with_their_options_and_voices(self):
        model = self.multi_speaker_voice()
        manifest = self.path("rows.jsonl")
        formats, markup = build_features()
        rows = [
            {"id": "plain", "text": "Hello world. How are you?"},
            {"id": "slow", "text": "Hello world. How are you?", "rate": 0.5},
            {"text": "No id: its line is its name."},
            {"id": "flac", "text": "Hello.", "format": "flac"},
            {"id": "marked", "ssml": "<speak>One.<break time=\"1s\"/>Two.</speak>"},
            {"id": 7, "text": "Speaker bo.", "voice": "multi", "speaker": "bo"},
        ]
        # Rows of what this build cannot do are left out (their refusal has
        # its own test), so the line numbers of the others stay as they are.
        if "flac" not in formats:
            rows[3] = {"id": "flac", "text": "Hello."}
        if not markup:
            rows[4] = {"id": "marked", "text": "One. Two."}
        write_jsonl(manifest, rows)
        r = run([manifest, "--out", self.out, "--model", DEMO, "--voice", model])
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 0, err)
        self.assertRegex(err, r"batch: \d+ workers? x \d+ threads?")
        by_id = {line["id"]: line for line in results(self.out)}
        self.assertEqual(sorted(by_id), ["3", "7", "flac", "marked", "plain", "slow"])
        self.assertEqual(by_id["plain"]["sentences"], 2)
        self.assertGreater(by_id["slow"]["samples"], 1.5 * by_id["plain"]["samples"])
        self.assertEqual(by_id["7"]["voice"], "multi")
        self.assertEqual(by_id["plain"]["voice"], "demo")
        if "flac" in formats:
            with open(os.path.join(self.out, "flac.flac"), "rb") as f:
                self.assertEqual(f.read(4), b"fLaC")
        if markup:
            self.assertGreater(by_id["marked"]["duration"], 1.0)

    def test_a_failing_row_is_recorded_and_the_run_goes_on_unless_fail_fast(self):
        manifest = self.path("rows.jsonl")
        rows = [{"id": "r%d" % i, "text": "Row %d." % i} for i in range(6)]
        rows[2] = {"id": "bad", "ssml": "<speak>unclosed"}
        write_jsonl(manifest, rows)
        r = run([manifest, "--out", self.out, "--workers", "1"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("1 row failed", r.stderr.decode())
        by_id = {line["id"]: line for line in results(self.out)}
        self.assertEqual(len(by_id), 6)
        self.assertIn("markup", by_id["bad"]["error"])
        self.assertFalse(os.path.exists(os.path.join(self.out, "bad.wav")))
        # Run again: only the failed row is tried again.
        r = run([manifest, "--out", self.out, "--workers", "1"])
        self.assertIn("5 done before, 1 to speak", r.stderr.decode())
        self.assertEqual(r.returncode, 1)

        fast = os.path.join(self.tmp, "fast")
        r = run([manifest, "--out", fast, "--workers", "1", "--fail-fast"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("--fail-fast", r.stderr.decode())
        self.assertEqual([line["id"] for line in results(fast)], ["r0", "r1", "bad"])

    def test_a_run_killed_half_way_finishes_every_row_once_when_run_again(self):
        manifest = self.path("rows.jsonl")
        rows = [{"id": "u%04d" % i, "text": "Utterance number %d. It has two sentences." % i}
                for i in range(1000)]
        write_jsonl(manifest, rows)
        results_path = os.path.join(self.out, "manifest.jsonl")
        proc = subprocess.Popen(CLI + ["batch", manifest, "--out", self.out, "--workers", "4"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        recorded = 0
        while recorded < 300 and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
            if os.path.exists(results_path):
                with open(results_path, "rb") as f:
                    recorded = f.read().count(b"\n")
        self.assertIsNone(proc.poll(), "the run ended before it could be killed")
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=TIMEOUT)
        first = len(results(self.out))
        self.assertLess(first, 1000)
        # Whatever the kill left is complete: files are whole or absent.
        for name in os.listdir(self.out):
            if name != "manifest.jsonl":
                wav_frames(os.path.join(self.out, name))
        # A torn last line, as a kill inside a write leaves it: cut away,
        # its row spoken again.
        with open(results_path, "ab") as f:
            f.write(b'{"id":"u0999","line":1000,"file":"u09')
        r = run([manifest, "--out", self.out, "--workers", "4"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("1000 rows, %d done before, %d to speak" % (first, 1000 - first),
                      r.stderr.decode())
        self.assert_outputs_match_results(rows)
        r = run([manifest, "--out", self.out])
        self.assertIn("1000 done before, 0 to speak", r.stderr.decode())

    def test_a_row_whose_file_is_gone_is_spoken_again(self):
        manifest = self.path("rows.jsonl")
        rows = [{"id": "a", "text": "One."}, {"id": "b", "text": "Two."}]
        write_jsonl(manifest, rows)
        self.assertEqual(run([manifest, "--out", self.out]).returncode, 0)
        os.remove(os.path.join(self.out, "a.wav"))
        r = run([manifest, "--out", self.out])
        self.assertIn("1 done before, 1 to speak", r.stderr.decode())
        # The first run's two workers finish in either order; the rerun's one
        # row comes after both.
        ids = [line["id"] for line in results(self.out)]
        self.assertEqual(sorted(ids[:2]), ["a", "b"])
        self.assertEqual(ids[2:], ["a"])


if __name__ == "__main__":
    CLI, SOURCE, TMP_ROOT = sys.argv[1:4]
    DEMO = os.path.join(SOURCE, "voices", "demo", "demo.onnx")
    FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "models")
    runner = os.environ.get("KELVOMAR_TEST_RUNNER")
    CLI = ([runner] if runner else []) + [CLI]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
