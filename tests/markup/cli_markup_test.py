#!/usr/bin/python3
"""The command line's markup, lexicon and phoneme options, run as a user would.

    cli_markup_test.py CLI SOURCE_DIR TMP_ROOT [unittest arguments...]

The echo model (tests/fixtures/models) returns its input as the waveform,
[32767, n, IDs, scales x 1000], so the WAV file read back with Python's wave
module shows what reached the model and the exact silences between.
"""

import array
import os
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from echo_audio import pieces  # noqa: E402

CLI = SOURCE = TMP_ROOT = ECHO = None
TIMEOUT = 60


def run(args, stdin=b""):
    return subprocess.run(CLI + args, input=stdin, capture_output=True, timeout=TIMEOUT)


def samples(path):
    with wave.open(path, "rb") as w:
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder == "big":
            a.byteswap()
        return list(a)


class MarkupOnTheCommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=TMP_ROOT)

    def speak(self, *args, stdin=b""):
        out = os.path.join(self.dir, "out.wav")
        r = run(["speak", "--model", ECHO, "-o", out] + list(args), stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return pieces(samples(out))

    def test_a_break_is_two_seconds_of_silence_between_the_words(self):
        got = self.speak("--ssml", '<speak>Hello <break time="2s"/> world.</speak>')
        self.assertEqual([k for k, _ in got], ["run", "silence", "run"])
        self.assertEqual(got[1][1], 44100)  # 2 s at 22050 Hz, to the sample
        # The words of "Hello world." and nothing of the tags: one run's
        # framing more (^ _ $), the word boundary and its pad less.
        plain = self.speak("Hello world.")
        self.assertEqual(len(got[0][1]) + len(got[2][1]), len(plain[0][1]) + 3 - 2)

    def test_a_document_from_standard_input_is_read_whole(self):
        doc = b'<speak>\nHello\n<break time="500ms"/>\nworld.\n</speak>\n'
        got = self.speak("--ssml", stdin=doc)
        self.assertEqual([k for k, _ in got], ["run", "silence", "run"])
        self.assertEqual(got[1][1], 11025)

    def test_a_malformed_document_is_refused_with_its_place(self):
        out = os.path.join(self.dir, "bad.wav")
        r = run(["speak", "--model", ECHO, "-o", out, "--ssml",
                 '<speak>Hello <break time="2s"> world.</speak>'])
        self.assertEqual(r.returncode, 1)
        self.assertIn("line 1, column 40: mismatched tag", r.stderr.decode())
        self.assertFalse(os.path.exists(out))

    def test_a_lexicon_and_phoneme_input_say_a_word_the_same_way(self):
        lexicon = os.path.join(self.dir, "lex.tsv")
        with open(lexicon, "w", encoding="utf-8") as f:
            f.write("# a name espeak-ng does not know\nKelvomar\t/k\u025blv\u02c8om\u0251\u0279/\n")
        by_lexicon = self.speak("--lexicon", lexicon, "Kelvomar")
        by_ipa = self.speak("--phonemes", "k\u025blv\u02c8om\u0251\u0279")
        by_span = self.speak("[[k\u025blv\u02c8om\u0251\u0279]]")
        self.assertEqual(by_lexicon, by_ipa)
        self.assertEqual(by_lexicon, by_span)
        self.assertNotEqual(by_lexicon, self.speak("Kelvomar"))

    def test_phonemes_lists_ipa_ids_and_what_the_map_lacks(self):
        r = run(["phonemes", ECHO, "Hello world. [[h\u0259\u01c2lo]]!"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], "sentence 1: Hello world.")
        self.assertEqual(lines[1], "  ipa: h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld.")
        ids = lines[2].split()[1:]
        self.assertEqual((ids[0], ids[-1]), ("1", "2"))  # framed by ^ and $
        self.assertEqual(len(ids), 3 + 2 * 14)
        self.assertEqual(lines[3], "  missing: none")
        self.assertEqual(lines[4], "sentence 2: [[h\u0259\u01c2lo]]!")
        self.assertEqual(lines[7], "  missing: \u01c2")


if __name__ == "__main__":
    runner = os.environ.get("KELVOMAR_TEST_RUNNER")
    CLI = ([runner] if runner else []) + [sys.argv[1]]
    SOURCE, TMP_ROOT = sys.argv[2], sys.argv[3]
    os.makedirs(TMP_ROOT, exist_ok=True)
    ECHO = os.path.join(SOURCE, "tests", "fixtures", "models", "echo.onnx")
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
