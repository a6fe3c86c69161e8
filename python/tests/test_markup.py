"""Speech markup, lexicons and phoneme input from Python, through the echo
model (tests/fixtures/models), whose samples show exactly what reached the
model and how long each silence between runs is."""

import json
import sys

import pytest

from conftest import REPO, as_array, isolated, wav_samples

sys.path.insert(0, str(REPO / "tests/support"))
import echo_audio  # noqa: E402

ECHO = REPO / "tests/fixtures/models/echo.onnx"
RATE = 22050
KELVOMAR_IPA = "k\u025blv\u02c8om\u0251\u0279"


def pieces(samples):
    return echo_audio.pieces(samples if isinstance(samples, list) else as_array(samples))


def kinds(got):
    return [k for k, _ in got]


DOCUMENT = '<speak>Hello <break time="2s"/> world.</speak>'


@isolated
def test_markup_is_read_when_asked_or_when_the_text_begins_with_speak(tmp_path):
    from kelvomar_tts import Voice
    with Voice(ECHO) as voice:
        cases = [  # (text, ssml, the pieces' kinds)
            (DOCUMENT, True, ["run", "silence", "run"]),
            (DOCUMENT, None, ["run", "silence", "run"]),
            ("  " + DOCUMENT, None, ["run", "silence", "run"]),
            (DOCUMENT, False, ["run"]),  # plain: the tags are text
            ('Hello <break time="2s"/> world.', None, ["run"]),
            ('<p>Hello <break time="2s"/> world.</p>', True, ["run", "silence", "run"]),
        ]
        for text, ssml, want in cases:
            got = pieces(voice.synthesize(text, ssml=ssml)[0])
            assert kinds(got) == want, (text, ssml, got)
            if len(want) == 3:
                assert got[1][1] == 2 * RATE, (text, ssml)  # to the sample
        # The same through speak() and stream().
        whole = pieces(voice.synthesize(DOCUMENT)[0])
        voice.speak(DOCUMENT, tmp_path / "x.wav", ssml=True)
        assert pieces(wav_samples(tmp_path / "x.wav")) == whole
        streamed = b"".join(bytes(c.samples) for c in voice.stream(DOCUMENT, ssml=True))
        assert pieces(streamed) == whole
        with pytest.raises(TypeError, match="ssml"):
            voice.synthesize(DOCUMENT, ssml=1)


@isolated
def test_a_malformed_document_raises_with_its_place_and_speaks_nothing(tmp_path):
    from kelvomar_tts import NativeError, Voice
    bad = '<speak>Hello <break time="2s"> world.</speak>'
    path = tmp_path / "bad.wav"
    with Voice(ECHO) as voice:
        calls = [lambda: voice.synthesize(bad, ssml=True),
                 lambda: list(voice.stream(bad, ssml=True)),
                 lambda: voice.speak(bad, path, ssml=True),
                 lambda: voice.phonemize(bad, ssml=True)]
        for call in calls:
            with pytest.raises(NativeError) as e:
                call()
            assert e.value.status == 13
            assert "line 1, column 40: mismatched tag" in e.value.detail
        assert not path.exists()


@isolated
def test_stream_chunks_carry_their_marks_where_they_fall():
    from kelvomar_tts import Mark, Voice
    # "é" before the marks: offsets count characters of a str, bytes of bytes.
    text = '<speak>Café <mark name="one"/>au lait. <mark name="two"/>Tea.<mark name="end"/></speak>'
    with Voice(ECHO) as voice:
        for given in (text, text.encode()):
            chunks = list(voice.stream(given))
            starts, total = [], 0
            for c in chunks:
                starts.append(total)
                total += len(c.samples)
            marks = [(m, i) for i, c in enumerate(chunks) for m in c.marks]
            assert [m.name for m, _ in marks] == ["one", "two", "end"]
            for m, i in marks:
                assert isinstance(m, Mark)
                element = given[m.offset:m.offset + m.length]
                want = f'<mark name="{m.name}"/>'
                assert element == (want if isinstance(given, str) else want.encode())
                # A mark rides on the chunk it falls in, at a sample of its own.
                at = round(m.start * RATE)
                assert starts[i] <= at <= starts[i] + len(chunks[i].samples), (m, starts[i])
            # "one" ends the first stretch: it falls where the second run begins.
            one = marks[0][0]
            assert round(one.start * RATE) == starts[marks[0][1]]
            # The last comes after all the audio, in an empty last chunk.
            assert chunks[-1].is_last and len(chunks[-1].samples) == 0
            assert round(marks[-1][0].start * RATE) == total
            # Marks are always there; words only when asked.
            assert all(c.words is None for c in chunks)
        assert all(c.marks == [] for c in voice.stream("No marks here. None."))


@isolated
def test_a_lexicon_and_phoneme_input_give_the_same_ids_on_every_surface(tmp_path):
    from kelvomar_tts import Voice
    lexicon = tmp_path / "names.tsv"
    lexicon.write_text(f"# a name espeak-ng does not know\nKelvomar\t/{KELVOMAR_IPA}/\n",
                       encoding="utf-8")
    with Voice(ECHO) as voice:
        plain = pieces(voice.synthesize("Kelvomar")[0])
        by_lexicon = pieces(voice.synthesize("Kelvomar", lexicon=lexicon)[0])
        by_phonemes = pieces(voice.synthesize_phonemes(KELVOMAR_IPA)[0])
        by_span = pieces(voice.synthesize(f"[[{KELVOMAR_IPA}]]")[0])
        assert by_lexicon == by_phonemes == by_span != plain
        streamed = b"".join(bytes(c.samples) for c in voice.stream("Kelvomar", lexicon=lexicon))
        assert pieces(streamed) == by_lexicon
        voice.speak("Kelvomar", tmp_path / "k.wav", lexicon=str(lexicon))
        assert pieces(wav_samples(tmp_path / "k.wav")) == by_lexicon
        # phonemize gives the IDs the model received.
        [sentence] = voice.phonemize("Kelvomar", lexicon=lexicon)
        assert tuple(sentence.ids) == by_lexicon[0][1]
        assert sentence.ipa == KELVOMAR_IPA
        from kelvomar_tts import NativeError
        with pytest.raises(NativeError) as e:
            voice.synthesize("Kelvomar", lexicon=tmp_path / "absent.tsv")
        assert e.value.status != 0 and "absent.tsv" in str(e.value)


@isolated
def test_phonemize_lists_each_sentence_with_what_the_map_lacks():
    from kelvomar_tts import Voice
    text = "Hello world. \u00c0 [[h\u0259\u01c2lo]]!"
    with Voice(ECHO) as voice:
        for given in (text, text.encode()):
            first, second = voice.phonemize(given)
            assert (first.index, first.text, first.missing) == (0, "Hello world.", [])
            assert first.ipa == "h\u0259l\u02c8o\u028a w\u02c8\u025c\u02d0ld."
            assert (first.ids[0], first.ids[-1], len(first.ids)) == (1, 2, 3 + 2 * 14)
            assert second.text == "\u00c0 [[h\u0259\u01c2lo]]!"
            assert second.missing == ["\u01c2"]
            # Offsets count what was given: characters of a str, bytes of bytes.
            assert given[second.offset:second.offset + second.length] == (
                second.text if isinstance(given, str) else second.text.encode())


@isolated
def test_batch_reads_markup_from_ssml_rows_only(tmp_path):
    from kelvomar_tts import batch
    manifest = tmp_path / "rows.jsonl"
    rows = [{"id": "markup", "ssml": DOCUMENT}, {"id": "plain", "text": DOCUMENT}]
    manifest.write_text("".join(json.dumps(r) + "\n" for r in rows), encoding="utf-8")
    out = tmp_path / "out"
    assert batch(manifest, out, [ECHO]) == (2, 0, 0)
    assert kinds(pieces(wav_samples(out / "markup.wav"))) == ["run", "silence", "run"]
    # A text row is plain, as the command line's batch reads it, even when
    # it begins with "<speak".
    assert kinds(pieces(wav_samples(out / "plain.wav"))) == ["run"]
