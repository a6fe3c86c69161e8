#!/usr/bin/env python3
"""Measures how well the word timings of a voice agree with where a speech
recogniser hears the words.

    /usr/bin/python3 scripts/timing-accuracy.py [MODEL.onnx] [--sentences FILE]
        (default: voices/demo/demo.onnx, scripts/timing-accuracy/sentences.txt)

Speaks each sentence of the list with the kelvomar-tts CLI (speak --timings),
resamples it to 16 kHz (sox, repeatable dither) and aligns it with
pocketsphinx against a grammar holding only that sentence's spoken words (a
forced alignment, -time yes). Each written word is compared with the first
spoken word of its group ("3.14" with "three"). Prints every word's
difference (ours minus the recogniser's, ms) and the median, mean and 90th
percentile of the absolute differences. The recogniser's times are in frames
of 10 ms. Needs Debian's pocketsphinx, pocketsphinx-en-us and sox; builds the
CLI when BUILD_DIR (default build/) has none. Not run by CI.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AM = "/usr/share/pocketsphinx/model/en-us"
SPHINX = "pocketsphinx_continuous"


def need(cond, why):
    if not cond:
        sys.exit(f"timing-accuracy: {why}")


def read_sentences(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            written, spoken = line.rstrip("\n").split("\t")
            rows.append((written, [g.split() for g in spoken.split("|")]))
    return rows


def aligned_words(wav16, groups, work):
    """The recogniser's (word, start seconds) for the sentence's spoken words,
    silences left out; None when it found no alignment."""
    words = [w for g in groups for w in g]
    grammar = os.path.join(work, "s.gram")
    with open(grammar, "w") as f:
        f.write("#JSGF V1.0;\ngrammar s;\npublic <s> = " + " ".join(words) + ";\n")
    out = subprocess.run(
        [SPHINX, "-infile", wav16, "-hmm", f"{AM}/en-us", "-dict", f"{AM}/cmudict-en-us.dict",
         "-jsgf", grammar, "-time", "yes", "-logfn", os.devnull],
        capture_output=True, text=True, timeout=120).stdout
    heard = []
    for line in out.splitlines():
        parts = line.split()
        try:
            start = float(parts[1]) if len(parts) == 4 and float(parts[3]) >= 0 else None
        except ValueError:
            start = None  # the hypothesis line, of four words
        if start is None:
            continue
        word = parts[0].split("(")[0]  # "one(2)": a variant pronunciation
        if word.startswith("<") or word.startswith("["):
            continue
        heard.append((word, start))
    return heard if [w for w, _ in heard] == words else None


def main(argv):
    model = os.path.join(ROOT, "voices/demo/demo.onnx")
    sentences = os.path.join(ROOT, "scripts/timing-accuracy/sentences.txt")
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--sentences":
            sentences = args.pop(0)
        else:
            model = a
    build = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
    cli = os.path.join(build, "bin", "kelvomar-tts")
    if not os.access(cli, os.X_OK):
        ort = subprocess.run(["bash", f"{ROOT}/scripts/setup.sh"], capture_output=True, text=True,
                             check=True).stdout.split()[-1]
        subprocess.run(["bash", f"{ROOT}/scripts/build.sh", f"-DONNXRUNTIME_ROOT={ort}"],
                       env=dict(os.environ, BUILD_DIR=build), check=True)
    for tool in (SPHINX, "sox"):
        need(subprocess.run(["which", tool], capture_output=True).returncode == 0,
             f"{tool} is missing (apt-get install pocketsphinx pocketsphinx-en-us sox)")
    need(os.path.isdir(f"{AM}/en-us"), "pocketsphinx-en-us is missing")

    rows = read_sentences(sentences)
    diffs, firsts, unaligned = [], [], []
    with tempfile.TemporaryDirectory() as work:
        for n, (written, groups) in enumerate(rows):
            wav, wav16, timings = (os.path.join(work, f"{n}{s}")
                                   for s in (".wav", "-16k.wav", ".json"))
            subprocess.run([cli, "speak", "--model", model, "--output", wav, "--timings", timings,
                            "--", written], check=True, capture_output=True, timeout=120)
            subprocess.run(["sox", "-V1", "-R", wav, "-r", "16000", "-c", "1", "-b", "16", wav16],
                           check=True)
            with open(timings, encoding="utf-8") as f:
                ours = json.load(f)["words"]
            heard = aligned_words(wav16, groups, work)
            tokens = token_starts(written)
            if heard is None or len(tokens) != len(groups):
                unaligned.append(written)
                print(f"-- {written}: not aligned")
                continue
            # The first spoken word of each written token. A word of ours
            # may span several tokens ("of the", spoken as one): it is
            # compared with its first.
            first_spoken = []
            for group in groups:
                first_spoken.append(len([w for g in groups[:len(first_spoken)] for w in g]))
            line = []
            for k, word in enumerate(ours):
                token = max(i for i, at in enumerate(tokens) if at <= word["offset"])
                d = (word["start"] - heard[first_spoken[token]][1]) * 1000.0
                (diffs if k > 0 else firsts).append(d)
                line.append(f"{word['text']} {d:+.0f}")
            print(f"{written}\n   " + ", ".join(line))
    need(diffs, "no sentence was aligned")
    print(f"\n{len(rows) - len(unaligned)} of {len(rows)} sentences aligned")
    summary("every word", diffs + firsts)
    # A sentence's first word: the recogniser starts it at 0, over the
    # voice's leading silence.
    summary("all but the first words", diffs)
    summary("the first words", firsts)
    return 0


def summary(what, diffs):
    a = sorted(abs(d) for d in diffs)
    p90 = a[min(len(a) - 1, int(0.9 * len(a)))]
    print(f"{what} ({len(a)}): |ours - recogniser| median {statistics.median(a):.1f} ms, "
          f"mean {statistics.mean(a):.1f} ms, 90th percentile {p90:.1f} ms, "
          f"within 50 ms {sum(x <= 50 for x in a)}/{len(a)}; "
          f"ours - recogniser median {statistics.median(diffs):+.1f} ms")


def token_starts(text):
    """The byte offset of each white-space token of text."""
    raw = text.encode("utf-8")
    return [i for i in range(len(raw)) if raw[i:i + 1] not in b" \t" and
            (i == 0 or raw[i - 1:i] in b" \t")]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
