#!/usr/bin/python3
"""Runs the kelvomar-tts command-line host as a user would.

    cli_test.py CLI SOURCE_DIR TMP_ROOT [unittest arguments...]

KELVOMAR_TEST_RUNNER, when set, is a program that runs the CLI (an emulator
for a CLI built for another architecture).

The WAV files it writes are read back with Python's wave module, a reader
independent of the engine's writer.
"""

import array
import fcntl
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import wave

CLI = SOURCE = TMP_ROOT = DEMO = None
TIMEOUT = 60


def run(args, stdin=b"", cwd=None):
    return subprocess.run(CLI + args, input=stdin, cwd=cwd, capture_output=True,
                          timeout=TIMEOUT)


_formats = None


def build_formats():
    """The formats this build of the library writes, as `info` lists them
    (a build without a format's library refuses it, which the tests then
    check)."""
    global _formats
    if _formats is None:
        _formats = set(json.loads(run(["info"]).stdout)["formats"])
    return _formats


def read_wav(path):
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()


def wav_samples(path):
    with wave.open(path, "rb") as w:
        return samples_of(w.readframes(w.getnframes()))


def samples_of(data):
    a = array.array("h")
    a.frombytes(data)
    if sys.byteorder == "big":
        a.byteswap()
    return a


def silences(samples, seconds, rate=22050):
    """The runs of exact zeros at least `seconds` long, as (start, length)."""
    runs, start = [], None
    for i, v in enumerate(list(samples) + [1]):
        if v == 0 and start is None:
            start = i
        elif v != 0 and start is not None:
            if i - start >= seconds * rate:
                runs.append((start, i - start))
            start = None
    return runs


def echo_runs(samples, with_sid=False):
    """The echo models' runs in a stream: [32767, n, IDs, scales * 1000
    (, sid)] each (gain 1: the leading full-scale sample sets it), silences
    between them."""
    runs, i = [], 0
    while i < len(samples):
        if samples[i] == 0:
            i += 1
            continue
        assert samples[i] == 32767, (i, samples[i])
        n = samples[i + 1]
        run = {"ids": list(samples[i + 2:i + 2 + n]),
               "scales": list(samples[i + 2 + n:i + 5 + n])}
        i += 5 + n
        if with_sid:
            run["sid"] = samples[i]
            i += 1
        runs.append(run)
    return runs


class Base(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP_ROOT, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=TMP_ROOT)
        self.addCleanup(self.dir.cleanup)
        self.tmp = self.dir.name

    def assert_wav(self, path):
        channels, width, rate, frames = read_wav(path)
        self.assertEqual((channels, width, rate), (1, 2, 22050))
        self.assertGreater(frames, 0)
        self.assertEqual(os.path.getsize(path), 44 + 2 * frames)
        return frames

    def speaker_voice(self, names=None):
        # The echo model with a speaker input, and a configuration naming
        # speakers 0 and 2 of three (or as names says): the options that pick
        # a speaker.
        config = os.path.join(self.tmp, "speakers.json")
        with open(os.path.join(SOURCE, "tests/fixtures/models/echo_sid.onnx.json")) as f:
            facts = json.load(f)
        facts.update(num_speakers=3, speaker_id_map=names or {"ann": 0, "bo": 2})
        with open(config, "w") as f:
            json.dump(facts, f)
        return ["--model", os.path.join(SOURCE, "tests/fixtures/models/echo_sid.onnx"),
                "--config", config]


class Speak(Base):
    def test_speak_writes_a_wav_and_prints_its_path(self):
        out = os.path.join(self.tmp, "hello.wav")
        # From another directory, with the default (demo) voice.
        r = run(["speak", "--output", out, "Hello", "world."], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, (out + "\n").encode())
        self.assert_wav(out)
        # The library's lines come through unchanged, in their order: the
        # voice, then one line per sentence.
        err = r.stderr.decode()
        lines = [l for l in err.splitlines() if l != "Running ONNX inference..."]
        self.assertRegex(lines[0], r"^Loaded voice .*demo\.onnx: espeak voice en-us, 22050 Hz")
        self.assertEqual([l.split(":")[0] for l in lines[1:]], ["Sentence 1 of 1"])
        self.assertNotIn("kelvomar-tts:", err)

    def test_default_output_is_output_wav_in_the_working_directory(self):
        r = run(["speak", "Hi."], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"output.wav\n")
        self.assert_wav(os.path.join(self.tmp, "output.wav"))

    def test_text_from_standard_input(self):
        cases = [("no text arguments", []), ("a dash", ["-"])]
        frames = {}
        for name, extra in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "stdin-%d.wav" % len(extra))
                r = run(["speak", "--output", out] + extra, stdin=b"Good morning.\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                frames[name] = self.assert_wav(out)
        # Same text, same sound: the text really came from standard input.
        direct = os.path.join(self.tmp, "direct.wav")
        r = run(["speak", "--output", direct, "Good morning.\n"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(frames.values()), {read_wav(direct)[3]})

    def test_options_in_both_forms_and_after_the_text(self):
        a = os.path.join(self.tmp, "a.wav")
        b = os.path.join(self.tmp, "b.wav")
        model = os.path.join(SOURCE, "voices", "demo", "demo.onnx")
        r1 = run(["speak", "--model", model, "--config", model + ".json", "--output", a,
                  "Testing."])
        r2 = run(["speak", "Testing.", "--model=" + model, "--output=" + b])
        self.assertEqual((r1.returncode, r2.returncode), (0, 0), r1.stderr + r2.stderr)
        with open(a, "rb") as fa, open(b, "rb") as fb:
            self.assertEqual(fa.read(), fb.read())

    def test_speed_reaches_the_model(self):
        # The demo voice follows the length scale.
        normal = os.path.join(self.tmp, "normal.wav")
        slow = os.path.join(self.tmp, "slow.wav")
        self.assertEqual(run(["speak", "--output", normal, "One two three."]).returncode, 0)
        r = run(["speak", "--speed", "2.0", "--output", slow, "One two three."])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(read_wav(slow)[3], 1.8 * read_wav(normal)[3])

    def test_double_dash_makes_the_rest_text(self):
        out = os.path.join(self.tmp, "dash.wav")
        r = run(["speak", "--output", out, "--", "--speed", "-x"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_wav(out)

    def test_wav_to_standard_output_is_the_whole_stream(self):
        # The file is the pipe itself: no path line may follow the samples,
        # and the header carries a stream's sizes, as it is written before
        # the samples are made.
        r = run(["speak", "--output", "/dev/stdout", "Hello."])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(struct.unpack("<4sI4s", r.stdout[:12]), (b"RIFF", 0xFFFFFFFF, b"WAVE"))
        self.assertEqual(struct.unpack("<4sI", r.stdout[36:44]), (b"data", 0xFFFFFFFF))
        self.assertGreater(len(r.stdout), 44 + 2 * 22050 // 10)
        self.assertEqual(len(r.stdout) % 2, 0)

    def test_output_dash_is_standard_output(self):
        # Appended after what standard output already holds, not over it, and
        # no file named "-" appears.
        out = os.path.join(self.tmp, "stream.bin")
        with open(out, "wb") as f:
            f.write(b"HEAD")
            f.flush()
            r = subprocess.run(CLI + ["speak", "--output", "-", "Hello."], stdout=f,
                               stderr=subprocess.PIPE, cwd=self.tmp, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["stream.bin"])
        with open(out, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"HEAD")
        wav = os.path.join(self.tmp, "piped.wav")
        with open(wav, "wb") as f:
            f.write(data[4:])
        self.assert_wav(wav)

    def test_endless_standard_input_is_read_up_to_the_text_limit(self):
        # A writer that never closes: the text is cut at 16 MiB and spoken;
        # reading on would wait for an end that never comes. The raw stream
        # shows the speaking began; the test then stops reading, which ends
        # the tool. The writer is bounded and ends when the reader has gone.
        limit = 16 << 20
        sentence = b"Hello there. "
        cases = [("exactly the limit", limit, False), ("one byte over", limit + 1, True),
                 ("endless", None, True)]
        for name, size, cut in cases:
            with self.subTest(name):
                p = subprocess.Popen(CLI + ["speak", "--output-raw"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                def feed(size=size):
                    try:
                        if size is not None:
                            whole, rest = divmod(size, len(sentence))
                            p.stdin.write(sentence * whole + b"a" * rest)
                            p.stdin.close()
                            return
                        for _ in range(8192):  # 104 MiB at most
                            p.stdin.write(sentence * 1024)
                    except (BrokenPipeError, ValueError, OSError):
                        pass
                writer = threading.Thread(target=feed, daemon=True)
                writer.start()
                try:
                    first = p.stdout.read(4096)
                    p.stdout.close()  # the player went away
                    p.wait(timeout=TIMEOUT)
                    stderr = p.stderr.read()
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stderr.close()
                writer.join(TIMEOUT)
                self.assertEqual(len(first), 4096, stderr)
                # The reader's choice: quiet, with the status a shell shows
                # for SIGPIPE.
                self.assertEqual(p.returncode, 141, stderr)
                self.assertNotIn(b"kelvomar-tts: cannot write", stderr)
                self.assertNotIn(b"kelvomar-tts: synthesis failed", stderr)
                message = (b"kelvomar-tts: the text is longer than 16777216 bytes; "
                           b"only the first 16777216 are spoken")
                self.assertEqual(stderr.count(message), 1 if cut else 0, stderr)


class Input(Base):
    """What speak reads: checked and decoded text, and standard input line by
    line as it arrives."""

    def test_text_that_is_not_text_is_refused_and_utf16_is_decoded(self):
        said, _ = self.raw_of(["Hello world."])
        # (name, file bytes, exit status, start of the last line or None)
        cases = [
            ("a NUL ends nothing early", b"Hello world.\0 This part is lost.", 1,
             "kelvomar-tts: %s holds a NUL byte at byte 12"),
            ("UTF-16 without its mark", "Hello world.".encode("utf-16-le"), 1,
             "kelvomar-tts: %s holds a NUL byte at byte 1"),
            ("UTF-16 LE", "Hello world.".encode("utf-16"), 0, None),
            ("UTF-16 BE", b"\xfe\xff" + "Hello world.".encode("utf-16-be"), 0, None),
            ("UTF-8 with its mark", b"\xef\xbb\xbfHello world.", 0, None),
            ("a lone surrogate", b"\xff\xfeH\x00\x00\xdc", 1,
             "kelvomar-tts: %s is not valid UTF-16 at byte 4"),
        ]
        path = os.path.join(self.tmp, "t.txt")
        for name, data, status, line in cases:
            with open(path, "wb") as f:
                f.write(data)
            for how, args, stdin, shown in [("-f", ["-f", path], b"", path),
                                            ("stdin", [], data, "standard input")]:
                with self.subTest(name, how=how):
                    r = run(["speak", "--output-raw"] + args, stdin=stdin)
                    self.assertEqual(r.returncode, status, r.stderr)
                    if line is None:
                        self.assertEqual(samples_of(r.stdout), said)
                    else:
                        self.assertTrue(r.stderr.decode().splitlines()[-1].startswith(
                            line % shown), r.stderr)
                        self.assertEqual(r.stdout, b"")
        # Endless zeros: refused at once, and no 44-byte WAV.
        out = os.path.join(self.tmp, "zero.wav")
        r = run(["speak", "-f", "/dev/zero", "-o", out])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"/dev/zero holds a NUL byte at byte 0", r.stderr)
        self.assertFalse(os.path.exists(out))

    def raw_of(self, args, stdin=b""):
        r = run(["speak", "--output-raw"] + args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        return samples_of(r.stdout), r.stderr.decode()

    def test_each_line_of_standard_input_is_spoken_as_it_arrives(self):
        # The second line is sent only once the first line's audio has come:
        # a tool that waited for the end of its input would never answer.
        p = subprocess.Popen(CLI + ["speak", "--output-raw"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            p.stdin.write(b"One line\n")
            p.stdin.flush()
            ready, _, _ = select.select([p.stdout], [], [], TIMEOUT)
            self.assertTrue(ready, "no audio for the first line while the input stays open")
            first = os.read(p.stdout.fileno(), 65536)
            self.assertGreater(len(first), 0)
            p.stdin.write(b"and another\n")
            p.stdin.close()
            rest = p.stdout.read()
            self.assertEqual(p.wait(timeout=TIMEOUT), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        # Each line is a text of its own, the sentence pause between them.
        one, _ = self.raw_of(["--", "One line"])
        two, _ = self.raw_of(["--", "and another"])
        streamed = samples_of(first + rest)
        self.assertEqual(len(streamed), len(one) + round(0.2 * 22050) + len(two))

    def test_a_signal_leaves_no_file_behind(self):
        # Stopped while it waits for its next line, after the first was made:
        # no output file, no temporary file, and the signal's own status.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                out = os.path.join(self.tmp, "out.wav")
                err_path = os.path.join(self.tmp, "err.txt")
                with open(err_path, "wb") as err:
                    p = subprocess.Popen(CLI + ["speak", "-o", out], stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL, stderr=err, cwd=self.tmp)
                try:
                    p.stdin.write(b"Hello there.\n")
                    p.stdin.flush()
                    deadline = time.monotonic() + TIMEOUT
                    while time.monotonic() < deadline:
                        with open(err_path, "rb") as f:
                            if b"Sentence 1 of 1" in f.read():
                                break
                        time.sleep(0.05)
                    time.sleep(0.2)
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=TIMEOUT), -sig)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdin.close()
                self.assertEqual(os.listdir(self.tmp), ["err.txt"])
                os.remove(err_path)

    def test_format_from_the_extension_or_by_name(self):
        raw, _ = self.raw_of(["Hello."])
        # (output, extra options, what the file starts with)
        cases = [("a.wav", [], b"RIFF"), ("a.flac", [], b"fLaC"), ("a.opus", [], b"OggS"),
                 ("a.ogg", [], b"OggS"), ("a.mp3", [], None), ("a.raw", [], None),
                 ("a.pcm", [], None), ("a.bin", ["--format", "flac"], b"fLaC"),
                 ("stdout-link", [], b"RIFF")]
        kinds = {"wav": "wav", "flac": "flac", "opus": "opus", "ogg": "opus", "mp3": "mp3",
                 "raw": "pcm", "pcm": "pcm", "bin": "flac"}
        for name, extra, magic in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, name)
                r = run(["speak", "-o", out] + extra + ["Hello."])
                kind = kinds.get(name.rsplit(".", 1)[-1], "wav")
                if kind not in build_formats():
                    # Refused with its reason, and no file at all.
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(f"this build of the library cannot write {kind}",
                                  r.stderr.decode())
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    data = f.read()
                if name.endswith((".raw", ".pcm")):
                    self.assertEqual(samples_of(data), raw)
                elif name.endswith(".mp3"):
                    self.assertTrue(data[:3] == b"ID3" or data[:2] in (b"\xff\xfb", b"\xff\xf3"),
                                    data[:4])
                else:
                    self.assertEqual(data[:4], magic)
                os.remove(out)
        for args, message in [
                (["-o", "a.wave"], "kelvomar-tts: cannot tell a format from the extension of "
                                   "'a.wave': name one with --format (wav, pcm, flac, opus, mp3)"),
                (["--format", "aiff"], "kelvomar-tts: --format needs one of wav, pcm, flac, "
                                       "opus, mp3, not 'aiff'"),
                (["--output-raw", "--format", "wav"], "kelvomar-tts: --output-raw writes pcm, not wav")]:
            with self.subTest(args=args):
                r = run(["speak"] + args + ["Hello."], cwd=self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr.decode().splitlines()[0], message)
                self.assertEqual(os.listdir(self.tmp), [])


class Sentences(Base):
    """speak through the native interface: sentence by sentence, options,
    streaming."""

    def raw(self, args, text=None, stdin=b""):
        r = run(["speak", "--output-raw"] + args + ([] if text is None else ["--", text]),
                stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        return samples_of(r.stdout), r.stderr.decode()

    def test_a_paragraph_has_a_pause_between_sentences(self):
        text = "Hello world. How are you? Fine, thanks."
        # (options, the least length of a pause in seconds, how many)
        cases = [([], 0.2, 2), (["--sentence-silence", "0.5"], 0.45, 2),
                 (["--sentence-silence", "0"], 0.2, 0)]
        for options, seconds, pauses in cases:
            with self.subTest(options=options):
                out = os.path.join(self.tmp, "p.wav")
                r = run(["speak", "-o", out] + options + [text])
                self.assertEqual(r.returncode, 0, r.stderr)
                samples = wav_samples(out)
                self.assertEqual(len(silences(samples, seconds)), pauses)
                # Each sentence was one model run of its own.
                self.assertEqual(
                    [l.split(":")[0] for l in r.stderr.decode().splitlines() if "Sentence" in l],
                    ["Sentence %d of 3" % i for i in (1, 2, 3)])
                # The raw stream is the WAV file's data.
                raw, _ = self.raw(options, text)
                self.assertEqual(raw, samples)

    def test_options_reach_the_model(self):
        echo = os.path.join(SOURCE, "tests/fixtures/models/echo.onnx")  # length scale 1.2
        sid = self.speaker_voice()
        # (options, noise scale, length scale and noise width * 1000, speaker)
        cases = [
            ([], [667, 1200, 800], None),
            (["--rate", "2"], [667, 600, 800], None),
            (["--speed", "2"], [667, 2400, 800], None),
            (["--noise-scale", "0.25", "--noise-w=0.5"], [250, 1200, 500], None),
            (sid, [667, 1000, 800], -7),  # no speaker: the model's own default
            (sid + ["--speaker", "bo"], [667, 1000, 800], 2),
            (sid + ["--speaker", "1"], [667, 1000, 800], 1),
            (sid + ["--speaker=ann", "--rate", "0.5"], [667, 2000, 800], 0),
        ]
        for options, scales, speaker in cases:
            with self.subTest(options=options):
                args = options if "--model" in options else ["--model", echo] + options
                samples, _ = self.raw(args, "One. Two.")
                runs = echo_runs(samples, with_sid=speaker is not None)
                self.assertEqual(len(runs), 2)
                for r in runs:
                    self.assertEqual(r["scales"], scales)
                    self.assertEqual(r.get("sid"), speaker)
        # Names that are numbers, as large corpora have them: --speaker-name
        # picks by name, --speaker by number.
        numbered = self.speaker_voice({"3922": 1, "7": 2})
        for options, speaker in [(["--speaker-name", "3922"], 1), (["--speaker-name=7"], 2),
                                 (["--speaker", "2"], 2), (["--speaker-name", "7",
                                                            "--threads", "1"], 2)]:
            with self.subTest(options=options):
                samples, _ = self.raw(numbered + options, "One.")
                self.assertEqual([r["sid"] for r in echo_runs(samples, with_sid=True)],
                                 [speaker])
        r = run(["speak", "--output-raw"] + sid + ["--speaker", "cy", "Hi."])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().splitlines()[-2:], [
            "unknown speaker: cy", "kelvomar-tts: synthesis failed: unknown speaker (status 7)"])

    def test_volume_scales_the_samples(self):
        loud, _ = self.raw(["--sentence-silence", "0"], "Hello world.")
        half, _ = self.raw(["--sentence-silence", "0", "--volume", "0.5"], "Hello world.")
        mute, _ = self.raw(["--volume", "0"], "Hello world.")
        self.assertEqual(len(loud), len(half))
        self.assertLessEqual(max(abs(a // 2 - b) for a, b in zip(loud, half)), 1)
        self.assertGreater(max(loud), 16000)
        self.assertEqual(set(mute), {0})

    def test_text_from_a_file_and_longer_than_the_old_limit(self):
        # 9100 bytes, beyond the 8191 of the seven functions: spoken whole,
        # sentence after sentence.
        text = "Hello there. " * 700
        path = os.path.join(self.tmp, "book.txt")
        with open(path, "w") as f:
            f.write(text)
        cases = [("-f", ["-f", path], b""), ("--file", ["--file=" + path], b""),
                 ("-f -", ["-f", "-"], text.encode())]
        results = []
        for name, args, stdin in cases:
            with self.subTest(name):
                samples, err = self.raw(["--sentence-silence", "0"] + args, stdin=stdin)
                self.assertIn("Sentence 700 of 700:", err)
                results.append(samples)
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0], results[2])
        r = run(["speak", "-f", os.path.join(self.tmp, "absent.txt")])
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(b"kelvomar-tts: cannot open "), r.stderr)

    def test_a_split_sentence_is_told_once(self):
        # 600 words without a stop: more phonemes than one model run takes.
        long = "word " * 600 + "end."
        path = os.path.join(self.tmp, "one-sentence.txt")
        with open(path, "w") as f:
            f.write(long)
        # (options, text, the line or None)
        told = "kelvomar-tts: %s sentences split to fit the model, at clause or word boundaries"
        cases = [
            (["-f", path], None, told % "1 of 1"),
            (["--output-raw", "-f", path], None, told % "1 of 1"),
            ([], long + " Short again. And short.", told % "1 of 3"),
            ([], "Hello there. How are you?", None),
            (["--quiet", "-f", path], None, None),
        ]
        for options, text, line in cases:
            with self.subTest(options=options, text=(text or "")[:20]):
                out = os.path.join(self.tmp, "split.wav")
                output = [] if "--output-raw" in options else ["-o", out]
                r = run(["speak"] + output + options + ([text] if text else []))
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stderr.decode().splitlines()
                self.assertEqual([l for l in lines if "split" in l], [line] if line else [])

    def test_long_text_is_one_wav_whatever_the_output(self):
        # Sentences, then one of minutes (lines without a sentence end), which
        # the library hands on in parts: every WAV output holds exactly the
        # raw samples behind a header whose sizes count them, laid out by hand
        # from the RIFF/WAVE format.
        text = "Hello there. " * 20 + "hello\n" * 600 + "Bye."
        r = run(["speak", "--output-raw", "--", text])
        self.assertEqual(r.returncode, 0, r.stderr)
        data = r.stdout
        self.assertGreater(len(data), 8 << 20)
        header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ",
                             16, 1, 1, 22050, 44100, 2, 16, b"data", len(data))
        out = os.path.join(self.tmp, "long.wav")
        with open(out, "wb") as f:
            f.write(b"an older, shorter file")
        r = run(["speak", "-o", out, "--", text])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertTrue(f.read() == header + data, "the file written with -o")
        self.assertEqual(os.listdir(self.tmp), ["long.wav"])
        # A pipe cannot seek and no file of ours stands in for it: the WAV
        # goes out as it is made, with a stream's placeholder sizes.
        stream_header = header[:4] + b"\xff" * 4 + header[8:40] + b"\xff" * 4
        for target in ["-", "/dev/stdout"]:
            with self.subTest(target):
                r = run(["speak", "-o", target, "--", text])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout == stream_header + data, "the WAV on standard output")

    def test_memory_stays_flat_for_a_long_text(self):
        # 200 KB of "hello" lines, one sentence, is about three hours of
        # audio: 476 MB as 16-bit samples and twice that as the model's
        # floats. Under an address-space limit of 1.5 GB the tool must write
        # it as it is made, never holding it. Two malloc arenas keep the
        # threads' reservations small. A sanitizer reserves far more: a short
        # text that fails under the limit too says so.
        if os.environ.get("KELVOMAR_TEST_RUNNER"):
            # The limit would bound the emulator's own reservations, and three
            # hours of audio take minutes under it: the native run covers this.
            self.skipTest("under an emulator")
        limit = 1500 << 20
        env = dict(os.environ, MALLOC_ARENA_MAX="2")
        def limited():
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        def speak(args, text, stdout):
            return subprocess.run(CLI + ["speak", "--quiet"] + args, input=text, env=env,
                                  stdout=stdout, stderr=subprocess.PIPE,
                                  # Three hours of audio: seconds on an idle
                                  # machine, minutes on a busy one.
                                  preexec_fn=limited, timeout=5 * TIMEOUT)
        probe = speak(["-o", os.path.join(self.tmp, "probe.wav")], b"Hello.",
                      subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("a short text needs more than 1.5 GB of address space here: "
                          + probe.stderr.decode()[-200:])
        # From a file the lines are one text, one sentence; from standard input
        # each line is a sentence of its own, spoken as it arrives.
        text_path = os.path.join(self.tmp, "hello.txt")
        with open(text_path, "wb") as f:
            f.write(b"hello\n" * (200000 // 6))
        out = os.path.join(self.tmp, "flat.wav")
        for name, args, text in [("-o", ["-f", text_path, "-o", out], b""),
                                 ("--output-raw", ["-f", text_path, "--output-raw"], b""),
                                 ("lines on standard input", ["--output-raw"],
                                  b"hello\n" * 5000)]:
            with self.subTest(name):
                r = speak(args, text, subprocess.DEVNULL)
                self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(self.assert_wav(out), 2 * 3600 * 22050)

    def test_raw_output_streams_the_first_sentence_before_the_last_is_made(self):
        # The pipe holds one page; the first sentence (with its pause) is
        # larger, so the tool blocks writing it until the test reads. While it
        # is blocked it cannot make the next sentence: the bytes read came
        # before the last sentence was made, whatever the timing.
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        err_path = os.path.join(self.tmp, "stderr.txt")
        with open(err_path, "wb") as err:
            p = subprocess.Popen(CLI + ["speak", "--output-raw", "Hello world. How are you? "
                                        "Fine, thanks."], stdout=write_end, stderr=err)
        os.close(write_end)
        try:
            ready, _, _ = select.select([read_end], [], [], TIMEOUT)
            self.assertTrue(ready)
            first = os.read(read_end, 2)
            self.assertEqual(len(first), 2)
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                with open(err_path, "rb") as f:
                    log = f.read()
                if b"Sentence 1 of 3" in log:
                    break
                time.sleep(0.02)
            self.assertIn(b"Sentence 1 of 3", log)
            self.assertNotIn(b"Sentence 3 of 3", log)
            self.assertIsNone(p.poll())
            rest = b""
            while True:
                chunk = os.read(read_end, 65536)
                if not chunk:
                    break
                rest += chunk
        finally:
            os.close(read_end)
            p.wait(timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0)
        with open(err_path, "rb") as f:
            self.assertIn(b"Sentence 3 of 3", f.read())
        self.assertGreater(len(rest), 3 * 22050)

    def test_terminal_shows_progress_and_quiet_shows_errors_only(self):
        text = "One. Two. Three."
        # Standard error on a terminal: progress instead of the info lines.
        main, child = pty.openpty()
        out = os.path.join(self.tmp, "t.wav")
        p = subprocess.Popen(CLI + ["speak", "-o", out, text], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=child)
        os.close(child)
        seen = b""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([main], [], [], 1.0)
            if not ready:
                if p.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(main)
        self.assertEqual(p.wait(timeout=TIMEOUT), 0)
        self.assertEqual(p.stdout.read(), out.encode() + b"\n")
        p.stdout.close()
        screen = seen.decode()
        for i in (1, 2, 3):
            self.assertIn("kelvomar-tts: sentence %d of 3" % i, screen)
        self.assertNotIn("Loaded voice", screen)
        self.assertNotIn("Running ONNX inference", screen)

        # Raw samples are not sent to a terminal.
        main, child = pty.openpty()
        try:
            r = subprocess.run(CLI + ["speak", "--output-raw", text], stdout=child,
                               stderr=subprocess.PIPE, timeout=TIMEOUT)
        finally:
            os.close(child)
            os.close(main)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith(b"kelvomar-tts: --output-raw writes binary samples"))

        r = run(["speak", "--quiet", "-o", out, text])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        r = run(["speak", "--quiet", "--model", os.path.join(self.tmp, "absent.onnx"), "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode().splitlines()[0],
                         "model file not found: " + os.path.join(self.tmp, "absent.onnx"))


class Info(Base):
    def test_info_prints_the_voices_facts_as_json(self):
        config = os.path.join(self.tmp, "v.json")
        with open(os.path.join(SOURCE, "tests/fixtures/models/echo_sid.onnx.json")) as f:
            facts = json.load(f)
        facts.update(num_speakers=3, speaker_id_map={"ann": 0, "b\"o": 2},
                     language={"code": "en_GB"})
        with open(config, "w") as f:
            json.dump(facts, f)
        sid = os.path.join(SOURCE, "tests/fixtures/models/echo_sid.onnx")
        cases = [
            (["info"], {"model": DEMO, "sample_rate": 22050, "speaker_count": 1,
                        "speaker_names": [None], "espeak_voice": "en-us", "language": "en-us"}),
            (["info", sid, "--config", config],
             {"model": sid, "sample_rate": 22050, "speaker_count": 3,
              "speaker_names": ["ann", None, "b\"o"], "espeak_voice": "en-us",
              "language": "en_GB"}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = json.loads(r.stdout)
                # WAV and PCM are in every build; the others as it was built.
                formats = got.pop("formats")
                self.assertEqual(formats[:2], ["wav", "pcm"])
                self.assertLessEqual(set(formats), {"wav", "pcm", "flac", "opus", "mp3"})
                if args == ["info"]:
                    self.assertTrue(got.pop("model").endswith("demo.onnx"))
                    expected = dict(expected)
                    del expected["model"]
                self.assertEqual(got, expected)


class Failures(Base):
    def test_usage_errors_exit_2(self):
        # (arguments, standard input, start of the message on stderr)
        cases = [
            ([], b"", "Usage: kelvomar-tts COMMAND"),
            (["bogus"], b"", "kelvomar-tts: unknown command 'bogus'"),
            (["--bogus"], b"", "kelvomar-tts: unknown option '--bogus'"),
            (["speak", "--bogus", "hi"], b"", "kelvomar-tts: unknown option '--bogus'"),
            (["speak", "--port", "5002", "hi"], b"", "kelvomar-tts: unknown option '--port'"),
            (["speak", "--speed", "abc", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "1.5x", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "1,5", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "0", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "-1", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "nan", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "inf", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "\n2", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speaker", "\v1", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "1.5", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "-2", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "99999999999", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speed"], b"", "kelvomar-tts: option '--speed' needs a value"),
            (["speak", "hi", "--output"], b"", "kelvomar-tts: option '--output' needs a value"),
            (["speak", "--output=", "hi"], b"", "kelvomar-tts: option '--output' needs a value"),
            (["speak", "--config=", "hi"], b"", "kelvomar-tts: option '--config' needs a value"),
            (["serve", "--espeak-data", ""], b"", "kelvomar-tts: option '--espeak-data' needs a value"),
            (["speak", "--espeak-data", "/nonexistent/espeak-ng-data", "hi"], b"",
             "kelvomar-tts: --espeak-data: no such directory '/nonexistent/espeak-ng-data'"),
            (["speak", "--espeak-data=/etc/hostname", "hi"], b"",
             "kelvomar-tts: --espeak-data: no such directory '/etc/hostname'"),
            (["speak"], b"", "kelvomar-tts: no text given"),
            (["speak", "-"], b" \n\t\n", "kelvomar-tts: no text given"),
            (["speak", " "], b"", "kelvomar-tts: no text given"),
            (["serve", "--port", "0"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "65536"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "80a"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "\r80"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port"], b"", "kelvomar-tts: option '--port' needs a value"),
            (["serve", "--host"], b"", "kelvomar-tts: option '--host' needs a value"),
            (["speak", "--host", "0.0.0.0", "hi"], b"", "kelvomar-tts: unknown option '--host'"),
            (["serve", "--allow-host"], b"", "kelvomar-tts: option '--allow-host' needs a value"),
        ] + [
            (["serve", "--allow-host", name], b"",
             "kelvomar-tts: --allow-host needs a host name such as tts.example.org, not '%s'"
             % name)
            for name in ["", "tts.example:5002", "a b", "http://tts.example"]
        ] + [
            (["serve", "--host", host], b"",
             "kelvomar-tts: --host needs an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '%s'"
             % host)
            for host in ["localhost", "", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4",
                         " 1.2.3.4", "1.2.3.4 ", "1.2.3.-4", "1..3.4", "::1"]
        ] + [
            (["serve", "--speed", "2"], b"", "kelvomar-tts: unknown option '--speed'"),
            (["speak", "--rate", "0", "hi"], b"", "kelvomar-tts: --rate needs a positive number"),
            (["speak", "--speed", "1e-45", "hi"], b"",
             "kelvomar-tts: --speed needs a positive number from 0.1 to 5"),
            (["speak", "--rate", "2", "--speed", "2", "hi"], b"",
             "kelvomar-tts: --rate and --speed say the same"),
            (["speak", "--volume", "10.5", "hi"], b"", "kelvomar-tts: --volume needs a number from 0"),
            (["speak", "--volume", "-0.1", "hi"], b"", "kelvomar-tts: --volume needs a number from 0"),
            (["speak", "--sentence-silence", "-1", "hi"], b"",
             "kelvomar-tts: --sentence-silence needs seconds from 0 to 10"),
            (["speak", "--noise-scale", "x", "hi"], b"", "kelvomar-tts: --noise-scale needs a number"),
            (["speak", "--noise-w", "nan", "hi"], b"", "kelvomar-tts: --noise-w needs a number"),
            (["speak", "--speaker", "-2", "hi"], b"", "kelvomar-tts: --speaker needs a speaker name"),
            (["speak", "--quiet=yes", "hi"], b"", "kelvomar-tts: option '--quiet' takes no value"),
            (["speak", "--threads", "-1", "hi"], b"",
             "kelvomar-tts: --threads needs a whole number from 0 to 1024, not '-1'"),
            (["serve", "--threads", "1025"], b"",
             "kelvomar-tts: --threads needs a whole number from 0 to 1024, not '1025'"),
            (["speak", "--speaker-name=", "hi"], b"", "kelvomar-tts: --speaker-name needs a name"),
            (["speak", "--output-raw", "-o", "x.wav", "hi"], b"",
             "kelvomar-tts: --output-raw and --output cannot both be given"),
            (["speak", "-f", "t.txt", "hi"], b"", "kelvomar-tts: give the text or -f FILE"),
            (["speak", "-f"], b"", "kelvomar-tts: option '-f' needs a value"),
            (["speak", "-f", ""], b"", "kelvomar-tts: option '-f' needs a value"),
            (["info", "a.onnx", "b.onnx"], b"", "kelvomar-tts: unexpected argument 'b.onnx'"),
            (["info", "a.onnx", "--model", "b.onnx"], b"", "kelvomar-tts: name the voice once"),
            (["info", "--output", "x.wav"], b"", "kelvomar-tts: unknown option '--output'"),
            (["serve", "extra"], b"", "kelvomar-tts: unexpected argument 'extra'"),
        ]
        for args, stdin, message in cases:
            with self.subTest(args=args):
                r = run(args, stdin=stdin, cwd=self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertTrue(r.stderr.decode().startswith(message), r.stderr)
                self.assertEqual(r.stdout, b"")
                # Nothing was loaded and nothing written.
                self.assertNotIn(b"Loading ONNX model", r.stderr)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_range_ends_are_accepted_and_values_beyond_are_usage_errors(self):
        # The ranges are the library's (kelvomar.h), checked before anything
        # loads and named in the message; each end itself is accepted, as the
        # library accepts it.
        echo = ["--model", os.path.join(SOURCE, "tests/fixtures/models/echo.onnx")]
        ends = [["--rate", "0.2"], ["--rate", "10"], ["--speed", "5"], ["--speed", "0.1"],
                ["--volume", "0"], ["--volume", "10"], ["--sentence-silence", "10"],
                ["--noise-scale", "0"], ["--noise-w", "10"]]
        for args in ends:
            with self.subTest(args=args):
                r = run(["speak", "--output-raw"] + echo + args + ["Hi."])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertGreater(len(r.stdout), 0)
        beyond = [(["--rate", "1e-30"], "--rate needs a positive number from 0.2 to 10"),
                  (["--rate", "0.19999"], "--rate needs a positive number from 0.2 to 10"),
                  (["--rate", "11"], "--rate needs a positive number from 0.2 to 10"),
                  (["--rate", "20"], "--rate needs a positive number from 0.2 to 10"),
                  (["--speed", "6"], "--speed needs a positive number from 0.1 to 5"),
                  (["--speed", "0.09"], "--speed needs a positive number from 0.1 to 5"),
                  (["--volume", "0x1p1"], "--volume needs a number from 0 to 10"),
                  (["--noise-w", "10.001"], "--noise-w needs a number from 0 to 10")]
        for args, message in beyond:
            with self.subTest(args=args):
                r = run(["speak", "--output-raw"] + echo + args + ["Hi."])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode().splitlines()[0],
                                 "kelvomar-tts: %s, not '%s'" % (message, args[1]))

    def test_help_and_version_exit_0(self):
        cases = [
            (["--help"], "Usage: kelvomar-tts COMMAND"),
            (["-h"], "Usage: kelvomar-tts COMMAND"),
            (["help"], "Usage: kelvomar-tts COMMAND"),
            (["speak", "--help"], "Usage: kelvomar-tts speak"),
            (["speak", "-h", "ignored", "text"], "Usage: kelvomar-tts speak"),
            (["serve", "--help"], "Usage: kelvomar-tts serve"),
            (["info", "--help"], "Usage: kelvomar-tts info"),
            (["voices", "--help"], "Usage: kelvomar-tts voices"),
            (["--version"], "kelvomar-tts 1."),
        ]
        for args, start in cases:
            with self.subTest(args=args):
                r = run(args, cwd=self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.decode().startswith(start), r.stdout)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(os.listdir(self.tmp), [])

    def test_manual_page_lists_every_option_of_every_help(self):
        # Both are made from one table: an option one of them lacks (as
        # --allow-host was missing from the page) fails here.
        page_path = os.path.join(os.path.dirname(CLI[-1]), "..", "man", "kelvomar-tts.1")
        if not os.path.exists(page_path):
            self.skipTest("no manual page in this build (cross-built)")
        with open(page_path) as f:
            page = f.read()
        self.assertNotIn('.\\" options', page)
        for command in ["speak", "info", "serve", "voices"]:
            r = run([command, "--help"])
            names = set()
            for line in r.stdout.decode().splitlines():
                for word in line.split():
                    if word.startswith("--") and len(word) > 2 and line.startswith("  -"):
                        names.add(word.rstrip(","))
                        break
            self.assertIn("--log-level", names)
            for name in names:
                with self.subTest(command=command, option=name):
                    self.assertIn(name.replace("-", "\\-"), page)
        self.assertIn("\\-\\-allow\\-host", page)

    def test_missing_voice_exits_1_with_the_librarys_line_and_its_code(self):
        model = os.path.join(self.tmp, "absent.onnx")
        out = os.path.join(self.tmp, "x.wav")
        with open(os.path.join(self.tmp, "no-config.onnx"), "wb") as f:
            f.write(b"model bytes")
        cases = [
            (model, "model file not found: %s" % model, "file not found (status 3)"),
            (os.path.join(self.tmp, "no-config.onnx"),
             "voice configuration not found: %s.json" % os.path.join(self.tmp, "no-config.onnx"),
             "file not found (status 3)"),
        ]
        for path, line, code in cases:
            for command in (["speak", "--output", out, "hi"], ["info"], ["serve"]):
                with self.subTest(path=path, command=command[0]):
                    r = run(command + ["--model", path], cwd=self.tmp)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(unstamped(r.stderr.decode()), [
                        line, "kelvomar-tts: cannot load the voice %s: %s" % (path, code)])
                    self.assertFalse(os.path.exists(out))

    def test_unwritable_output_exits_1(self):
        out = os.path.join(self.tmp, "no-such-dir", "x.wav")
        r = run(["speak", "--output", out, "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        lines = r.stderr.decode().splitlines()
        # Refused before the synthesis, which it would only waste.
        self.assertEqual(lines[1:], ["cannot create file: " + out,
                                     "kelvomar-tts: cannot write %s: file cannot be written "
                                     "(status 10)" % out])

    def test_output_through_a_link_to_redirected_stdout_writes_the_file(self):
        # Like --output /dev/stdout with stdout sent to a file: the WAV goes
        # through the link into that file, the link stays (as root a rename
        # would have replaced /dev/stdout itself), and no path line follows
        # the samples. A link of the test's own stands in for /dev/stdout, so
        # a regression harms nothing.
        target = os.path.join(self.tmp, "redirected.wav")
        link = os.path.join(self.tmp, "stdout-link")
        os.symlink(target, link)
        with open(target, "wb") as stdout:
            r = subprocess.run(CLI + ["speak", "--output", link, "hi"], stdout=stdout,
                               stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.islink(link))
        with wave.open(target, "rb") as w:
            frames = w.getnframes()
        self.assertGreater(frames, 0)
        self.assertEqual(os.path.getsize(target), 44 + 2 * frames)

    def test_bad_espeak_data_exits_1(self):
        r = run(["speak", "--espeak-data", self.tmp, "--output",
                 os.path.join(self.tmp, "x.wav"), "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"kelvomar-tts: cannot load the voice", r.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path, host="127.0.0.1"):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], body


def listening_address(port):
    """The IPv4 address a socket listens on at port, from the kernel's table."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, _, hex_port = local.partition(":")
            if int(hex_port, 16) == port and state == "0A":
                return socket.inet_ntoa(struct.pack("<I", int(address, 16)))
    return None


# A service's line outside the journal: "2026-12-19T01:23:20.123Z line".
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z "


def unstamped(text):
    """The lines of a service's log without their time stamps."""
    return [re.sub("^" + STAMP, "", line) for line in text.splitlines()]


def wait_for_log(proc, err, text):
    """Waits (120 s at most) until the service's log holds text or it ended.
    The bound leaves room for the sanitizer build on a busy machine (30 s was
    once not enough to see a start); a working service logs in seconds."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        err.seek(0)
        if text in err.read():
            return
        time.sleep(0.02)


class ServiceBase(Base):
    def start(self, extra=(), address="127.0.0.1"):
        port = free_port()
        # Appending: the service writes through the same open file whose
        # offset wait_for_log moves back to the start to read it, so a line
        # written meanwhile would otherwise overwrite the first ones.
        err = open(os.path.join(self.tmp, "stderr.txt"), "ab+")
        err.truncate(0)
        self.addCleanup(err.close)
        proc = subprocess.Popen(CLI + ["serve", "--port", str(port)] + list(extra), cwd=self.tmp,
                                stdout=subprocess.PIPE, stderr=err)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wait_for_log(proc, err, b"TTS server listening")
        err.seek(0)
        self.assertIn(b"TTS server listening on http://%s:%d" % (address.encode(), port),
                      err.read(), "serve's exit status: %s" % proc.poll())
        return proc, port, err


class Serve(ServiceBase):
    def test_answers_only_the_host_names_it_knows(self):
        # On loopback: IP literals, localhost and the names --allow-host adds;
        # a DNS name pointed at the service is refused, and does nothing.
        proc, port, err = self.start(["--allow-host", "tts.example", "--allow-host=Voice.Example"])
        for host, status in [("127.0.0.1:%d" % port, b"200"), ("localhost", b"200"),
                             ("tts.example:%d" % port, b"200"), ("voice.example", b"200"),
                             ("rebound.example", b"403"), (socket.gethostname(), b"403")]:
            with self.subTest(host=host):
                line, body = http_get(port, "/tts?text=Hi&fileName=h.wav", host)
                self.assertEqual(line, b"HTTP/1.1 %s OK" % status)
                self.assertEqual(os.path.exists(os.path.join(self.tmp, "h.wav")), status == b"200")
                if os.path.exists(os.path.join(self.tmp, "h.wav")):
                    os.remove(os.path.join(self.tmp, "h.wav"))
        self.assertEqual(http_get(port, "/shutdown", "rebound.example")[0], b"HTTP/1.1 403 OK")
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_listens_on_loopback_unless_told_otherwise(self):
        # The address printed is the one the kernel shows the socket bound to.
        for extra, address in [((), "127.0.0.1"), (("--host", "0.0.0.0"), "0.0.0.0"),
                               (("--host=127.0.0.1",), "127.0.0.1")]:
            with self.subTest(extra=extra):
                proc, port, err = self.start(extra, address)
                self.assertEqual(listening_address(port), address)
                self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=30), 0)

    def stop_with(self, sig):
        proc, port, err = self.start()
        status, body = http_get(port, "/tts?text=Hello&fileName=served.wav")
        self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"served.wav"))
        self.assert_wav(os.path.join(self.tmp, "served.wav"))
        proc.send_signal(sig)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        self.assertEqual(unstamped(err.read().decode())[-1], "Server stopped.")
        self.assertEqual(proc.stdout.read(), b"")

    def test_sigint_stops_cleanly(self):
        self.stop_with(signal.SIGINT)

    def test_sigterm_stops_cleanly(self):
        self.stop_with(signal.SIGTERM)

    def test_request_texts_stay_out_of_the_log_unless_asked(self):
        for extra, line in [
                ((), '[TTS] 14 bytes of text, file="t.wav" speed=1.00 speaker=-1'),
                (("--log-texts",), '[TTS] text="Private\\nthing." file="t.wav" speed=1.00 '
                                   'speaker=-1')]:
            with self.subTest(extra=extra):
                proc, port, err = self.start(extra)
                self.assertEqual(http_get(port, "/tts?text=Private%0Athing.&fileName=t.wav"),
                                 (b"HTTP/1.1 200 OK", b"t.wav"))
                http_get(port, "/shutdown")
                self.assertEqual(proc.wait(timeout=30), 0)
                err.seek(0)
                log = err.read().decode()
                self.assertIn(line + "\n", log)
                self.assertEqual("Private" in log, bool(extra))

    def test_log_lines_carry_their_time_except_in_the_journal(self):
        # The tool's own lines too: a voice left out of a directory.
        voices = os.path.join(self.tmp, "voices")
        copy_voice(os.path.join(FIXTURES, "echo.onnx"), os.path.join(voices, "echo.onnx"))
        with open(os.path.join(voices, "lonely.onnx"), "wb") as f:
            f.write(b"no configuration")
        proc, port, err = self.start(["--voices", voices])
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        lines = err.read().decode().splitlines()
        self.assertTrue(any(line.startswith("kelvomar-tts: skipped the voice")
                            for line in unstamped("\n".join(lines))), lines)
        for line in lines:
            self.assertRegex(line, "^" + STAMP + r"\S")
        # Standard error that is the journal's stream (JOURNAL_STREAM names
        # its device and inode): the journal stamps each line itself.
        with open(os.path.join(self.tmp, "journal.txt"), "wb+") as journal:
            st = os.fstat(journal.fileno())
            env = dict(os.environ, JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
            port = free_port()
            proc = subprocess.Popen(CLI + ["serve", "--port", str(port)], stderr=journal,
                                    env=env, cwd=self.tmp)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and b"listening" not in open(journal.name,
                                                                            "rb").read():
                time.sleep(0.05)
            http_get(port, "/shutdown")
            self.assertEqual(proc.wait(timeout=30), 0)
            journal.seek(0)
            lines = journal.read().decode().splitlines()
        self.assertEqual(lines[-1], "Server stopped.")
        self.assertFalse([l for l in lines if re.match(STAMP, l)], lines)

    def test_sigterm_drains_the_streams_under_way(self):
        # A stream of a minute of audio whose client reads nothing yet, so it
        # is under way when the signal comes: with time to drain it ends
        # whole; past --drain-ms it is cut; a second SIGINT ends serve at once.
        body = b"This is one more sentence of a rather long text. " * 60
        request = (b"POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
                   % len(body)) + body
        for drain_ms, signals, status, whole in [
                ("60000", [signal.SIGTERM], 0, True),
                ("200", [signal.SIGTERM], 0, False),
                ("60000", [signal.SIGINT, signal.SIGINT], -signal.SIGINT, False)]:
            with self.subTest(drain_ms=drain_ms, signals=signals):
                proc, port, err = self.start(["--drain-ms", drain_ms])
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(request)
                    received = s.recv(64)
                    for sig in signals:
                        proc.send_signal(sig)
                        wait_for_log(proc, err, b"Server draining")
                    if not whole:
                        self.assertEqual(proc.wait(timeout=30), status)
                    # Nothing new is taken meanwhile.
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.0.1", port), timeout=10).close()
                    while True:
                        chunk = s.recv(1 << 16)
                        if not chunk:
                            break
                        received += chunk
                self.assertEqual(proc.wait(timeout=30), status)
                self.assertEqual(received.endswith(b"\r\n0\r\n\r\n"), whole)
                self.assertGreater(len(received), 1 << 16)
                err.seek(0)
                log = unstamped(err.read().decode())
                self.assertIn("Server draining: no new connections, %s ms for the answers under way"
                              % drain_ms, log)
                self.assertEqual("Server drain time is over: 1 under way cut" in log,
                                 drain_ms == "200")

    def test_sighup_keeps_serving(self):
        # What a system service's reload sends: the same process goes on.
        proc, port, err = self.start()
        for _ in range(2):
            proc.send_signal(signal.SIGHUP)
            self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_shutdown_request_stops_cleanly(self):
        proc, port, err = self.start()
        self.assertEqual(http_get(port, "/ping")[0], b"HTTP/1.1 200 OK")
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_one_voice_load_serves_tts_and_speak_alike(self):
        # The voice is held once: /tts speaks with the service's first voice,
        # not with a second copy loaded for the seven functions.
        echo = os.path.join(FIXTURES, "echo.onnx")
        proc, port, err = self.start(["--model", echo, "--voice", DEMO])
        # No punctuation: /tts phonemizes as the seven functions do, without
        # the punctuation marks /speak gives the model.
        text = "Hello world how are you"
        status, body = http_get(port, "/tts?text=%s&fileName=t.wav" % urllib.parse.quote(text))
        self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"t.wav"))
        _, _, chunks, complete = parse_chunked(
            http_raw(port, speak_get("text=" + urllib.parse.quote_plus(text))))
        self.assertTrue(complete)
        spoken = samples_of(b"".join(chunks)[44:])
        written = wav_samples(os.path.join(self.tmp, "t.wav"))
        # The echo model's runs carry the IDs and scales it was given; each
        # path scales its samples by its own gain, so the runs are compared.
        self.assertEqual(echo_runs(written), echo_runs(spoken))
        self.assertGreater(len(echo_runs(spoken)[0]["ids"]), 10)
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        lines = unstamped(err.read().decode())
        self.assertEqual([l.split(":")[0] for l in lines if l.startswith("Load")],
                         ["Loaded voice " + echo, "Loaded voice " + DEMO])

    def test_port_in_use_exits_1(self):
        with socket.socket() as s:
            s.bind(("0.0.0.0", 0))
            s.listen(1)
            port = s.getsockname()[1]
            r = run(["serve", "--port", str(port)], cwd=self.tmp)
        self.assertEqual(r.returncode, 1)
        lines = unstamped(r.stderr.decode())
        self.assertEqual(lines[-2:], ["server start: cannot listen on 127.0.0.1:%d" % port,
                                      "kelvomar-tts: the service could not start on port %d"
                                      % port])


FIXTURES = None  # tests/fixtures/models, set in main


def copy_voice(src_model, dst_model, config=None):
    """A model and its configuration (or config, a dict) at dst_model."""
    os.makedirs(os.path.dirname(dst_model), exist_ok=True)
    with open(src_model, "rb") as f, open(dst_model, "wb") as g:
        g.write(f.read())
    with open(src_model + ".json") as f:
        facts = json.load(f)
    facts.update(config or {})
    with open(dst_model + ".json", "w") as f:
        json.dump(facts, f)


class Notify(Base):
    """serve tells a service manager how it is doing, one datagram a message
    on the AF_UNIX socket NOTIFY_SOCKET names, as systemd listens for them."""

    def listen(self, kind):
        """A socket as the manager's, and the address NOTIFY_SOCKET gives for it."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        if kind == "abstract":
            self.sockets = getattr(self, "sockets", 0) + 1
            name = "kelvomar-notify-%d-%s-%d" % (os.getpid(), os.path.basename(self.tmp),
                                                 self.sockets)
            sock.bind("\0" + name)
            return sock, "@" + name
        # A short path of its own: an AF_UNIX path has room for 107 bytes.
        where = tempfile.TemporaryDirectory(prefix="kn-")
        self.addCleanup(where.cleanup)
        path = os.path.join(where.name, "notify")
        sock.bind(path)
        return sock, path

    def serve(self, env, prefix=()):
        port = free_port()
        # Appending, as ServiceBase's: wait_for_log moves the shared offset.
        err = open(os.path.join(self.tmp, "stderr.txt"), "ab+")
        err.truncate(0)
        self.addCleanup(err.close)
        # Nothing of a manager that runs this test reaches the service.
        base = {k: v for k, v in os.environ.items()
                if k not in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID")}
        proc = subprocess.Popen(list(prefix) + CLI + ["serve", "--port", str(port)],
                                cwd=self.tmp, env=dict(base, **env),
                                stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, port, err

    def receive(self, sock, proc, until=None, seconds=TIMEOUT):
        """The messages that come, each a list of its lines: until one holds
        the line until, or for seconds when until is None, or until the
        process ended and nothing more came."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            sock.settimeout(max(0.01, min(0.5, deadline - time.monotonic())))
            try:
                got.append(sock.recv(4096).decode().split("\n"))
            except socket.timeout:
                if proc.poll() is not None:
                    break
                continue
            if until is not None and until in got[-1]:
                return got
        if until is not None:
            self.fail("no %s among %r" % (until, got))
        return got

    def test_ready_once_it_answers_stopping_once_it_drains(self):
        for kind in ("abstract", "path"):
            with self.subTest(kind=kind):
                sock, address = self.listen(kind)
                proc, port, _ = self.serve({"NOTIFY_SOCKET": address})
                got = self.receive(sock, proc, "READY=1")
                self.assertEqual(got[0], ["STATUS=Loading voices"])
                self.assertEqual(got[-1], ["READY=1",
                                           "STATUS=Serving 1 voice on http://127.0.0.1:%d" % port])
                # At once: no retry, no wait.
                status, body = http_get(port, "/health")
                self.assertEqual(status, b"HTTP/1.1 200 OK")
                self.assertIn(b'"status"', body)
                proc.send_signal(signal.SIGTERM)
                got = self.receive(sock, proc, "STOPPING=1")
                self.assertEqual(got[-1], ["STOPPING=1",
                                           "STATUS=Draining: finishing the answers under way"])
                self.assertEqual(proc.wait(timeout=30), 0)
                got += self.receive(sock, proc, seconds=1)
                self.assertEqual(got[-1], ["STOPPING=1", "STATUS=Stopped"])
                self.assertNotIn(["WATCHDOG=1"], got)

    def test_watchdog_pings_only_for_its_own_process(self):
        # The service's loop goes round once a second when idle; with a
        # timeout of 0.4 s each round is a ping within 0.1 s.
        ours = ("/bin/sh", "-c", 'WATCHDOG_PID=$$ exec "$@"', "sh")
        cases = [
            ({"WATCHDOG_USEC": "400000"}, (), True),
            ({"WATCHDOG_USEC": "400000"}, ours, True),
            ({"WATCHDOG_USEC": "400000", "WATCHDOG_PID": str(os.getpid())}, (), False),
            ({"WATCHDOG_USEC": "0"}, (), False),
            ({"WATCHDOG_USEC": "soon"}, (), False),
        ]
        for env, prefix, pings in cases:
            with self.subTest(env=env, prefix=prefix):
                sock, address = self.listen("abstract")
                proc, port, _ = self.serve(dict(env, NOTIFY_SOCKET=address), prefix)
                self.receive(sock, proc, "READY=1")
                if pings:
                    for _ in range(3):
                        self.receive(sock, proc, "WATCHDOG=1")
                else:
                    # Three rounds of the loop would have pinged three times.
                    self.assertNotIn(["WATCHDOG=1"], self.receive(sock, proc, seconds=3))
                self.assertEqual(http_get(port, "/health")[0], b"HTTP/1.1 200 OK")
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=30), 0)
                # None after the run: the loop no longer goes round.
                after = self.receive(sock, proc, seconds=1)
                self.assertEqual(after[-1], ["STOPPING=1", "STATUS=Stopped"])
                if not pings:
                    self.assertNotIn(["WATCHDOG=1"], after)

    def test_no_ping_while_the_loop_is_stuck(self):
        # A log nobody reads: once its pipe is full the loop blocks writing
        # a request's line, while the process and its other threads run on.
        sock, address = self.listen("abstract")
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        base = {k: v for k, v in os.environ.items() if k not in ("WATCHDOG_PID",)}
        proc = subprocess.Popen(
            CLI + ["serve", "--port", str(port := free_port())], cwd=self.tmp,
            env=dict(base, NOTIFY_SOCKET=address, WATCHDOG_USEC="400000"),
            stdout=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.receive(sock, proc, "READY=1")
        self.receive(sock, proc, "WATCHDOG=1")
        stuck = False
        for _ in range(2000):
            with socket.create_connection(("127.0.0.1", port), timeout=2) as c:
                c.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                try:
                    stuck = c.recv(64) == b""
                except socket.timeout:
                    stuck = True
            if stuck:
                break
        self.assertTrue(stuck, "the log's pipe never filled")
        self.receive(sock, proc, seconds=0.5)  # what was on its way
        # Three seconds are three rounds of a loop that goes round.
        self.assertNotIn(["WATCHDOG=1"], self.receive(sock, proc, seconds=3))
        self.assertIsNone(proc.poll())
        # Read, the log frees the loop, and the pings come back.
        reader = threading.Thread(target=lambda: [None for _ in iter(
            lambda: os.read(read_end, 65536), b"")], daemon=True)
        reader.start()
        self.receive(sock, proc, "WATCHDOG=1")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        reader.join(timeout=30)

    def test_no_message_without_a_manager(self):
        # A relative name is none of the protocol's addresses: the service
        # serves as it would without one.
        sock, address = self.listen("path")
        cwd_relative = os.path.relpath(address, self.tmp)
        proc, port, err = self.serve({"NOTIFY_SOCKET": cwd_relative, "WATCHDOG_USEC": "400000"})
        wait_for_log(proc, err, b"TTS server listening")
        self.assertEqual(http_get(port, "/health")[0], b"HTTP/1.1 200 OK")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        self.assertEqual(self.receive(sock, proc, seconds=1), [])


class Voices(ServiceBase):
    """Several voices: the voices listing, and serve holding each once."""

    def voices_dir(self, broken=True):
        # b.onnx sorts after a/…: the order is the paths', across levels.
        d = os.path.join(self.tmp, "voices")
        copy_voice(os.path.join(FIXTURES, "echo.onnx"), os.path.join(d, "b.onnx"))
        copy_voice(os.path.join(FIXTURES, "echo_sid.onnx"), os.path.join(d, "a", "multi.onnx"),
                   {"num_speakers": 3, "speaker_id_map": {"ann": 0, "bo": 2},
                    "language": {"code": "en_GB"}})
        os.makedirs(os.path.join(d, "empty-subdir"))
        with open(os.path.join(d, "notes.txt"), "w") as f:
            f.write("not a voice")
        if broken:
            with open(os.path.join(d, "lonely.onnx"), "wb") as f:
                f.write(b"a model without its configuration")
            copy_voice(os.path.join(FIXTURES, "corrupt.onnx"), os.path.join(d, "c", "bad.onnx"))
            # Same id as b.onnx: the second is left out.
            copy_voice(os.path.join(FIXTURES, "tones.onnx"), os.path.join(d, "c", "b.onnx"))
        return d

    def test_lists_a_directory_as_a_table_and_as_json(self):
        d = self.voices_dir(broken=False)
        r = run(["voices", d])
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split(None, 4) for line in r.stdout.decode().splitlines()]
        self.assertEqual(rows, [["ID", "LANGUAGE", "ESPEAK", "RATE", "SPEAKERS"],
                                ["multi", "en_GB", "en-us", "22050", "3: 0 ann, 2 bo"],
                                ["b", "en-us", "en-us", "22050", "1"]])
        r = run(["voices", "--json", "--quiet", d])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        got = json.loads(r.stdout)["voices"]
        self.assertEqual([(v["id"], v["model"], v["language"], v["espeak_voice"],
                           v["sample_rate"]) for v in got],
                         [("multi", os.path.join(d, "a", "multi.onnx"), "en_GB", "en-us", 22050),
                          ("b", os.path.join(d, "b.onnx"), "en-us", "en-us", 22050)])
        self.assertEqual(got[0]["speakers"], [{"id": 0, "name": "ann"}, {"id": 1, "name": None},
                                              {"id": 2, "name": "bo"}])
        # An empty directory is an empty list; without DIR, the installed
        # voices (here the source tree's: the demo voice).
        os.makedirs(os.path.join(self.tmp, "none"))
        r = run(["voices", "--json", os.path.join(self.tmp, "none")])
        self.assertEqual((r.returncode, json.loads(r.stdout)), (0, {"voices": []}))
        r = run(["voices", "--json"])
        self.assertEqual([v["id"] for v in json.loads(r.stdout)["voices"]], ["demo"])

    def test_a_directory_s_unusable_models_are_reported_and_left_out(self):
        d = self.voices_dir()
        r = run(["voices", "--json", d])
        # Listed, but the status says not everything there can be served.
        self.assertEqual(r.returncode, 1)
        self.assertEqual([v["id"] for v in json.loads(r.stdout)["voices"]], ["multi", "b"])
        skipped = [l for l in r.stderr.decode().splitlines() if "skipped" in l]
        self.assertEqual(skipped, [
            "kelvomar-tts: skipped the voice %s: no configuration %s.json beside it"
            % ((os.path.join(d, "lonely.onnx"),) * 2),
            "kelvomar-tts: skipped the voice %s: the id b is served already, from %s"
            % (os.path.join(d, "c", "b.onnx"), os.path.join(d, "b.onnx")),
            "kelvomar-tts: skipped the voice %s: model cannot be loaded (status 5)"
            % os.path.join(d, "c", "bad.onnx")])
        for args, message in [
                (["voices", os.path.join(self.tmp, "absent")], "no such directory"),
                (["voices", d, d], "unexpected argument"),
                (["serve", "--voices", os.path.join(self.tmp, "absent")], "no such directory"),
                (["serve", "--voice", DEMO, "--config", DEMO + ".json"], "--config is the"),
                (["serve", "--voices"], "needs a value")]:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode().splitlines()[0])

    def test_serve_loads_each_voice_once_and_fails_only_without_any(self):
        d = self.voices_dir()
        extra = os.path.join(self.tmp, "extra", "solo.onnx")
        copy_voice(os.path.join(FIXTURES, "tones.onnx"), extra)
        proc, port, err = self.start(["--voices", d, "--voice", extra])
        # The service lists what the voices command lists, and each voice
        # speaks with its own model: the echo models give back their inputs,
        # the speaker's number too where the model takes one.
        status, body = http_get(port, "/voices")
        served = json.loads(body)["voices"]
        listed = json.loads(run(["voices", "--json", d]).stdout)["voices"]
        self.assertEqual([v["id"] for v in served], [v["id"] for v in listed] + ["solo"])
        self.assertEqual(served[0]["speakers"], listed[0]["speakers"])
        for query, sid in [("voice=multi&speaker=bo", 2), ("voice=b", None)]:
            with self.subTest(query=query):
                _, _, chunks, complete = parse_chunked(
                    http_raw(port, speak_get(query + "&text=Hello.")))
                self.assertTrue(complete)
                runs = echo_runs(samples_of(b"".join(chunks)[44:]), with_sid=sid is not None)
                self.assertEqual([r.get("sid") for r in runs], [sid])
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        loaded = [l.split(":")[0] for l in unstamped(err.read().decode())
                  if l.startswith("Loaded voice ")]
        # A directory's voices in the order of their paths, then --voice;
        # the corrupt one and the duplicate id were tried, and left out.
        self.assertEqual(loaded, ["Loaded voice " + p for p in [
            os.path.join(d, "a", "multi.onnx"), os.path.join(d, "b.onnx"),
            os.path.join(d, "c", "b.onnx"), extra]])
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        cases = [
            # An empty directory beside a voice is fine (an administrator's own
            # starts empty); with nothing else, there is nothing to serve.
            (["--voices", empty], 1, "kelvomar-tts: no voice to serve"),
            # A voice named by itself must load.
            (["--voices", empty, "--voice", os.path.join(d, "c", "bad.onnx")], 1,
             "kelvomar-tts: cannot load the voice"),
            (["--voice", extra, "--voice", extra], 1,
             "kelvomar-tts: cannot serve the voice %s: the id solo is served already" % extra),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = run(["serve", "--port", str(free_port())] + args, cwd=self.tmp)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(unstamped(r.stderr.decode())[-1].startswith(message), r.stderr)
        proc, port, err = self.start(["--voices", empty, "--voice", extra])
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)


class OptionsFile(ServiceBase):
    """serve --options-file: the same options, one a line; the command line wins."""

    def write(self, text, name="serve.conf"):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_file_s_options_apply_and_the_command_line_wins(self):
        conf = self.write(
            "# the service\n"
            "  \n"
            "port = 1\n"                       # the command line's (start's) wins
            "host=127.0.0.1\r\n"
            "allow-host = tts.example\n"
            "allow-host = voice.example\n"
            "   # an indented comment\n"
            "log-level = info\n"
            "threads = 1\n")
        proc, port, err = self.start(["--options-file", conf])
        for host, status in [("tts.example", b"200"), ("voice.example", b"200"),
                             ("other.example", b"403")]:
            with self.subTest(host=host):
                self.assertEqual(http_get(port, "/ping", host)[0], b"HTTP/1.1 %s OK" % status)
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)
        # A repeatable option on the command line replaces the file's list.
        proc, port, err = self.start(["--options-file", conf, "--allow-host", "cli.example"])
        for host, status in [("cli.example", b"200"), ("tts.example", b"403")]:
            with self.subTest(host=host):
                self.assertEqual(http_get(port, "/ping", host)[0], b"HTTP/1.1 %s OK" % status)
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_a_bad_line_is_a_usage_error_naming_the_file_and_line(self):
        # (file text, message after "kelvomar-tts: FILE:")
        cases = [
            ("port = 5002\nprot = 5003\n", "2: unknown option 'prot'"),
            ("# comment\n\nport = 99999\n", "3: --port needs a number from 1 to 65535, not '99999'"),
            ("quiet = yes\n", "1: option 'quiet' takes no value"),
            ("host\n", "1: option 'host' needs a value"),
            ("voices =\n", "1: option 'voices' needs a value"),
            ("= 5\n", "1: a value without an option name"),
            ("rate = 2\n", "1: unknown option 'rate'"),          # speak's, not serve's
            ("--port = 5002\n", "1: unknown option '--port'"),   # names without dashes
            ("options-file = other.conf\n", "1: an options file cannot name another"),
            ("log-level = debug\n", "1: --log-level needs error, warning or info, not 'debug'"),
            ("voices = /no/such/dir\n", "1: --voices: no such directory '/no/such/dir'"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                conf = self.write(text)
                r = run(["serve", "--options-file", conf], cwd=self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr.decode().splitlines(),
                                 ["kelvomar-tts: %s:%s" % (conf, message),
                                  "Try 'kelvomar-tts serve --help'."])
        # A bad value in the file is refused even where the command line
        # gives that option too: the file is checked whole.
        r = run(["serve", "--options-file", self.write("prot = 1\n"), "--port", "5002"])
        self.assertEqual(r.returncode, 2)
        r = run(["serve", "--options-file", os.path.join(self.tmp, "absent.conf")])
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot read the options file %s: No such file or directory"
                      % os.path.join(self.tmp, "absent.conf"), r.stderr.decode())
        r = run(["speak", "--options-file", conf, "hi"])
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown option '--options-file'", r.stderr.decode())


class LogLevels(Base):
    def test_each_command_prints_the_lines_of_its_level(self):
        echo = os.path.join(FIXTURES, "echo.onnx")
        out = os.path.join(self.tmp, "x.wav")
        missing = os.path.join(self.tmp, "absent.onnx")
        voices = os.path.join(self.tmp, "voices")
        copy_voice(echo, os.path.join(voices, "echo.onnx"))
        copy_voice(os.path.join(FIXTURES, "corrupt.onnx"), os.path.join(voices, "bad.onnx"))
        # (arguments, status, the lines' starts on stderr)
        cases = [
            (["info", "--model", echo], 0, ["Loaded voice"]),
            (["info", "--model", echo, "--log-level", "warning"], 0, []),
            (["info", "--model", echo, "--quiet"], 0, []),
            (["voices", voices, "--log-level=error"], 1, ["cannot load model"]),
            (["voices", voices, "--log-level=warning"], 1,
             ["cannot load model", "kelvomar-tts: skipped the voice"]),
            (["speak", "--model", echo, "-o", out, "--log-level", "warning", "Hi."], 0, []),
            (["speak", "--model", echo, "-o", out, "--log-level", "info", "Hi."], 0,
             ["Loaded voice", "Sentence 1 of 1"]),
            # Errors at every level; the later of two options wins.
            (["speak", "--model", missing, "-o", out, "--quiet", "Hi."], 1,
             ["model file not found", "kelvomar-tts: cannot load"]),
            (["info", "--model", echo, "--quiet", "--log-level", "info"], 0, ["Loaded voice"]),
            (["info", "--log-level", "verbose"], 2,
             ["kelvomar-tts: --log-level needs error, warning or info, not 'verbose'",
              "Try 'kelvomar-tts info --help'."]),
        ]
        for args, status, starts in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, status, r.stderr)
                lines = [l for l in r.stderr.decode().splitlines()
                         if l != "Running ONNX inference..."]
                self.assertEqual(len(lines), len(starts), lines)
                for line, start in zip(lines, starts):
                    self.assertTrue(line.startswith(start), (line, start))


def http_raw(port, request, read_limit=None):
    """The whole answer to raw request bytes; with read_limit, only that many
    bytes are read before the connection is closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        data = b""
        while read_limit is None or len(data) < read_limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data


def parse_chunked(answer):
    """(status line, headers, [chunk payloads], complete) of a chunked answer,
    parsed here rather than by an HTTP library. complete: the last, empty
    chunk came."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = dict(l.decode().split(": ", 1) for l in lines[1:])
    chunks = []
    while body:
        size_line, sep, body = body.partition(b"\r\n")
        assert sep, "a chunk size line without its end"
        size = int(size_line, 16)
        if size == 0:
            assert body == b"\r\n", body
            return lines[0], headers, chunks, True
        assert body[size:size + 2] == b"\r\n", "a chunk not ended by CRLF"
        chunks.append(body[:size])
        body = body[size + 2:]
    return lines[0], headers, chunks, False


def speak_get(query):
    return b"GET /speak?%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % query.encode()


def speak_post(query, body, extra=b""):
    return (b"POST /speak%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n%s\r\n"
            % (b"?" + query.encode() if query else b"", len(body), extra) + body)


class Route(ServiceBase):
    """/speak: the audio itself, streamed in chunks as sentences are made."""

    def test_get_streams_one_chunk_per_sentence(self):
        proc, port, err = self.start()
        text = "Hello world. How are you? Fine, thanks."
        status, headers, chunks, complete = parse_chunked(
            http_raw(port, speak_get("text=" + urllib.parse.quote_plus(text))))
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        self.assertEqual((headers["Content-Type"], headers["Transfer-Encoding"]),
                         ("audio/wav", "chunked"))
        self.assertNotIn("Content-Length", headers)
        self.assertTrue(complete)
        self.assertEqual(len(chunks), 3)
        # A WAV header for a stream of unknown length, then the samples: the
        # same as the tool speaks them.
        header = chunks[0][:44]
        self.assertEqual((header[:4], header[8:16], header[36:40]),
                         (b"RIFF", b"WAVEfmt ", b"data"))
        self.assertEqual(struct.unpack("<IHHII", header[16:32])[1:4], (1, 1, 22050))
        self.assertEqual(struct.unpack("<I", header[4:8])[0], 0xFFFFFFFF)
        self.assertEqual(struct.unpack("<I", header[40:44])[0], 0xFFFFFFFF)
        served = samples_of(chunks[0][44:] + b"".join(chunks[1:]))
        local = run(["speak", "--output-raw", text])
        self.assertEqual(served, samples_of(local.stdout))
        self.assertEqual(len(silences(served, 0.2)), 2)
        # A text with nothing to speak is a WAV without samples.
        _, _, chunks, complete = parse_chunked(http_raw(port, speak_get("text=...")))
        self.assertEqual((complete, [len(c) for c in chunks]), (True, [44]))
        self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))

    def test_post_takes_the_text_as_body_and_options_in_the_query(self):
        proc, port, err = self.start(self.speaker_voice())
        # (query, noise scale, length scale and noise width * 1000, speaker, silence s)
        cases = [
            ("", [667, 1000, 800], -7, 0.2),
            ("rate=2&speaker=bo", [667, 500, 800], 2, 0.2),
            ("speaker=1&noise_scale=0.25&noise_w=0.5&sentence_silence=0.5",
             [250, 1000, 500], 1, 0.5),
        ]
        text = "One, two. Three and four. Five."
        for query, scales, speaker, silence in cases:
            with self.subTest(query=query):
                status, _, chunks, complete = parse_chunked(
                    http_raw(port, speak_post(query, text.encode())))
                self.assertEqual((status, complete, len(chunks)), (b"HTTP/1.1 200 OK", True, 3))
                samples = samples_of(chunks[0][44:] + b"".join(chunks[1:]))
                runs = echo_runs(samples, with_sid=True)
                self.assertEqual([(r["scales"], r["sid"]) for r in runs], [(scales, speaker)] * 3)
                gaps = silences(samples, silence * 0.9)
                self.assertEqual(len(gaps), 2)
                self.assertEqual(max(g[1] for g in gaps), round(silence * 22050))
        # The body arrives in pieces, after the header block.
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            body = text.encode()
            s.sendall(speak_post("", body)[:-len(body)])
            time.sleep(0.2)
            s.sendall(body[:5])
            time.sleep(0.2)
            s.sendall(body[5:])
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        _, _, chunks, complete = parse_chunked(answer)
        self.assertEqual((complete, len(chunks)), (True, 3))

    def test_refused_requests_are_answered_with_their_status(self):
        proc, port, err = self.start()
        big = b"a" * (256 * 1024 + 1)  # one byte past the default body limit
        # (request, status, start of the body)
        cases = [
            (speak_get("rate=2"), 400, b"Bad Request: no text"),
            (speak_get("text=Hi&rate=0.1"), 400, b"Bad Request: an option"),
            (speak_get("text=Hi&rate=abc"), 400, b"Bad Request: an option"),
            (speak_get("text=Hi&volume=11"), 400, b"Bad Request: an option"),
            (speak_get("text=Hi&sentence_silence=-1"), 400, b"Bad Request: an option"),
            (speak_get("text=Hi&speaker=1.5"), 400, b"Bad Request: speaker"),
            (speak_get("text=Hi&speaker=cy"), 400, b"Bad Request: unknown speaker: cy"),
            (speak_get("text=Hi&speaker=3"), 400, b"Bad Request: speaker 3"),
            (speak_post("", b"Hi\0there."), 400, b"Bad Request: the text holds a NUL"),
            (speak_get("text=Hi%00there."), 400, b"Bad Request: the text holds a NUL"),
            (speak_get("text=Hi%zzthere."), 400, b"Bad Request: the text holds a NUL"),
            (speak_post("", big), 413, b"Payload Too Large"),
            (speak_post("", b"Hi.", b"Transfer-Encoding: chunked\r\n"), 400, b"Bad Request"),
            (b"POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHi.", 411, b"Length Required"),
            (b"POST /speak HTTP/1.1\r\nContent-Length: 9x\r\n\r\nHi.", 400, b"Bad Request"),
            (b"POST /tts HTTP/1.1\r\nContent-Length: 3\r\n\r\nHi.", 405, b"Method Not Allowed"),
            (b"PUT /speak HTTP/1.1\r\nContent-Length: 3\r\n\r\nHi.", 405, b"Method"),
            # A name the service does not answer to, as for /tts.
            (b"GET /speak?text=Hi HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 403,
             b"Forbidden"),
            (b"POST /speak HTTP/1.1\r\nHost: rebound.example\r\nContent-Length: 3\r\n\r\nHi.",
             403, b"Forbidden"),
            # Refused before its body is looked at.
            (b"POST /speak HTTP/1.1\r\nHost: rebound.example\r\nContent-Length: 99999\r\n\r\n",
             403, b"Forbidden"),
        ]
        for request, code, body in cases:
            with self.subTest(request=request[:60]):
                answer = http_raw(port, request)
                head, _, got = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 %d " % code), answer[:200])
                self.assertIn(b"Content-Type: text/plain", head)
                self.assertTrue(got.startswith(body), got)
        # A body that does not come in time is refused (408), not spoken in part.
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(speak_post("", b"Hello there.")[:-4])
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
        self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))

    def test_a_client_that_reads_slowly_but_steadily_is_not_dropped(self):
        # Once a stream has filled the kernel's buffers, the service can send
        # again only after the client has emptied a good part of them; a
        # client reading all the while is taking its answer, not stalled.
        # It reads a small buffer at 1 MB/s, far slower than loopback.
        proc, port, err = self.start(["--write-stall-ms", "500", "--max-audio-seconds", "150"])
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        s.settimeout(30)
        with s:
            s.connect(("127.0.0.1", port))
            s.sendall(speak_post("sentence_silence=10", b"Hi. " * 70))
            parts, taken, began = [], 0, time.monotonic()
            while taken < 64 << 20:
                chunk = s.recv(16384)
                if not chunk:
                    break
                parts.append(chunk)
                taken += len(chunk)
                ahead = taken / 1e6 - (time.monotonic() - began)
                if ahead > 0:
                    time.sleep(ahead)
        status, _, chunks, complete = parse_chunked(b"".join(parts))
        self.assertEqual((status, complete), (b"HTTP/1.1 200 OK", False))
        seconds = (sum(len(c) for c in chunks) - 44) / 2 / 22050
        self.assertGreater(seconds, 100)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        log = err.read()
        self.assertIn(b"[SPEAK] audio too long: the limit is 150 seconds", log)
        self.assertNotIn(b"the client stopped taking the audio", log)

    def test_audio_beyond_the_cap_ends_the_stream_unfinished(self):
        # 70 sentences with 10 s after each: over 600 s. The stream stops at
        # the sentence that would pass the cap, without its last chunk.
        proc, port, err = self.start()
        answer = http_raw(port, speak_post("sentence_silence=10", b"Hi. " * 70))
        status, _, chunks, complete = parse_chunked(answer)
        self.assertEqual((status, complete), (b"HTTP/1.1 200 OK", False))
        seconds = (sum(len(c) for c in chunks) - 44) / 2 / 22050
        self.assertLessEqual(seconds, 600)
        self.assertGreater(seconds, 550)
        # A client that goes away in the middle costs the service nothing more.
        http_raw(port, speak_post("sentence_silence=10", b"Hi. " * 70), read_limit=100000)
        self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        self.assertIn(b"[SPEAK] audio too long: the limit is 600 seconds", err.read())



class Limits(ServiceBase):
    """serve's limits reach the service: each option changes what it answers."""

    def test_body_and_audio_caps(self):
        proc, port, err = self.start(["--max-body-bytes", "20", "--max-audio-seconds", "2"])
        for body, code in [(b"Hi there." * 2, b"200"), (b"Hi there." * 3, b"413")]:
            with self.subTest(length=len(body)):
                answer = http_raw(port, speak_post("", body))
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + code), answer[:100])
        # Three sentences with a second after each pass 2 s of audio: the
        # stream ends unfinished, within the cap.
        _, _, chunks, complete = parse_chunked(
            http_raw(port, speak_post("sentence_silence=1", b"Hi. Hi. Hi.")))
        self.assertFalse(complete)
        self.assertLessEqual((sum(len(c) for c in chunks) - 44) / 2 / 22050, 2)
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        self.assertIn(b"[SPEAK] audio too long: the limit is 2 seconds", err.read())

    def test_one_worker_no_queue_and_a_short_write_stall(self):
        proc, port, err = self.start(["--workers", "1", "--queue-length", "0",
                                      "--write-stall-ms", "300"])
        # A client that asks for 600 s of audio and reads none holds the one
        # worker until the stall drops it.
        stalled = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.addCleanup(stalled.close)
        stalled.sendall(speak_post("sentence_silence=10", b"Hi. " * 70))
        deadline = time.monotonic() + 20
        answer = b""
        while time.monotonic() < deadline:
            answer = http_raw(port, speak_get("text=Hi."))
            if not answer.startswith(b"HTTP/1.1 200"):
                break
            time.sleep(0.05)
        self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer[:100])
        self.assertIn(b"Retry-After: ", answer)
        # Freed by the 0.3 s stall, well before the default's 5 s would.
        refused = time.monotonic()
        while time.monotonic() < refused + 20:
            answer = http_raw(port, speak_get("text=Hi."))
            if answer.startswith(b"HTTP/1.1 200"):
                break
            time.sleep(0.1)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:100])
        self.assertLess(time.monotonic() - refused, 4)
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_out_of_range_limits_are_usage_errors(self):
        cases = [
            (["--workers", "-1"], "--workers needs a whole number from 0 to 1024, not '-1'"),
            (["--queue-length", "x"], "--queue-length needs a whole number from 0 to 1000000"),
            (["--max-audio-seconds", "0"], "--max-audio-seconds needs seconds from 1 to 86400"),
            (["--max-body-bytes", "16777217"],
             "--max-body-bytes needs a whole number from 1 to 16777216"),
            (["--write-stall-ms", "0"], "--write-stall-ms needs milliseconds from 1 to 3600000"),
            (["--connection-ms", "1e9"], "--connection-ms needs milliseconds from 1 to 86400000"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(["serve"] + args)
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.decode().startswith("kelvomar-tts: " + message),
                                r.stderr)

if __name__ == "__main__":
    CLI, SOURCE, TMP_ROOT = sys.argv[1:4]
    DEMO = os.path.join(SOURCE, "voices", "demo", "demo.onnx")
    FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "models")
    runner = os.environ.get("KELVOMAR_TEST_RUNNER")
    CLI = ([runner] if runner else []) + [CLI]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
