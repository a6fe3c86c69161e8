"""Voice: loading, synthesis in memory, as a stream and into files, its
arguments, its release, and Ctrl-C."""

import gc
import os
import signal
import subprocess
import threading
import time

import pytest

import kelvomar_tts
from kelvomar_tts import NativeError, TtsError, Voice
from conftest import (DEMO_VOICE, SAMPLE_RATE, as_array, check_demo_wav, isolated, library_stderr,
                      watched_stderr, wav_samples)

PARAGRAPH = "Hello world. How are you? Fine, thanks."
# Longer than the seven functions' whole-text synthesis speaks.
LONG_TEXT = " ".join(f"This is sentence number {i} of a long text, spoken whole."
                     for i in range(80))


def silences(samples, seconds, rate):
    """How many runs of exact zeros last at least `seconds`."""
    runs, length = 0, 0
    for v in list(samples) + [1]:
        if v == 0:
            length += 1
        else:
            runs += length >= seconds * rate
            length = 0
    return runs


# --- loading --------------------------------------------------------------------

@isolated
def test_failed_loads_carry_the_status_code(tmp_path):
    missing = tmp_path / "missing.onnx"
    with pytest.raises(NativeError) as e:
        Voice(missing)
    assert (e.value.status, e.value.message, e.value.detail) == (
        3, "file not found", f"model file not found: {missing}")
    assert "status 3" in str(e.value)
    no_config = tmp_path / "alone.onnx"
    no_config.write_bytes(DEMO_VOICE.read_bytes())
    with pytest.raises(NativeError, match="voice configuration not found"):
        Voice(no_config)
    with Voice(DEMO_VOICE) as voice:  # the failed loads hold nothing
        assert len(voice.synthesize("Still fine.")[0]) > 0


@isolated
def test_a_voice_holds_its_model_once():
    # One handle serves synthesis, files and the service: the seven
    # functions' process-wide voice is not loaded beside it.
    with library_stderr() as err:
        voice = Voice(DEMO_VOICE)  # engine=True, as callers of 1.0 wrote it
        assert voice.language == "en-us"
    assert [l for l in err.text.splitlines() if l.startswith("Loaded")] == [
        l for l in err.text.splitlines() if l.startswith(f"Loaded voice {DEMO_VOICE}:")]
    assert len([l for l in err.text.splitlines() if l.startswith("Loaded voice")]) == 1
    assert "Loading ONNX model" not in err.text
    lib = kelvomar_tts.load_library()
    with library_stderr() as err:
        assert lib.tts_to_file(b"Hi.", b"unused.wav", 1.0, -1) == -1
    assert "No model loaded" in err.text
    voice.close()


@isolated
def test_voices_open_at_once_and_a_closed_one_refuses(tmp_path):
    first = Voice(DEMO_VOICE)
    second = Voice(DEMO_VOICE, engine=False)  # engine= is accepted and changes nothing
    assert as_array(first.synthesize(PARAGRAPH)[0]) == as_array(second.synthesize(PARAGRAPH)[0])
    first.close()
    first.close()
    assert first.closed and not second.closed
    for call in [lambda: first.synthesize("Gone."), lambda: first.speak("Gone.", tmp_path / "g.wav"),
                 lambda: next(first.stream("Gone.")), lambda: first.sample_rate]:
        with pytest.raises(TtsError, match="closed"):
            call()
    assert not (tmp_path / "g.wav").exists()
    second.speak("Still open.", tmp_path / "second.wav")
    assert check_demo_wav(tmp_path / "second.wav") > 0
    second.close()
    # With every voice closed, espeak-ng is released: a voice may name its
    # data directory and configuration again.
    with Voice(DEMO_VOICE, config=str(DEMO_VOICE) + ".json",
               espeak_data="/usr/lib/x86_64-linux-gnu/espeak-ng-data") as again:
        assert len(again.synthesize("Again.")[0]) > 0


# --- arguments ------------------------------------------------------------------

@isolated
def test_arguments_are_checked_before_the_library_sees_them(tmp_path):
    out = tmp_path / "x.wav"
    with Voice(DEMO_VOICE) as voice:
        cases = [
            (lambda: voice.speak("a\0b", out), ValueError, "NUL"),
            (lambda: voice.speak("ab", str(tmp_path / "x\0.wav")), ValueError, "NUL"),
            (lambda: voice.speak("ab", None), TypeError, "path must be a path"),
            (lambda: voice.speak(5, out), TypeError, "bytes-like"),
            (lambda: voice.speak("ab", out, speaker=2**31), ValueError,
             "speaker 2147483648 is not -1 to 2147483647"),
            # Not rounded or taken as 1: a number the caller did not write.
            (lambda: voice.speak("ab", out, speaker=1.5), TypeError, "speaker must be an integer"),
            (lambda: voice.synthesize("ab", speaker=1.5), TypeError, "not float"),
            (lambda: voice.synthesize("ab", speaker=True), TypeError, "not a bool"),
            (lambda: voice.synthesize("ab", speaker=-2), ValueError, "speaker -2 is not"),
            (lambda: voice.synthesize("ab", speaker="a\0"), ValueError, "NUL"),
            (lambda: Voice(None), TypeError, "model must be a path"),
            (lambda: Voice(DEMO_VOICE, threads=True), TypeError, "threads must be an integer"),
            (lambda: Voice(DEMO_VOICE, threads=-1), ValueError, "threads -1 is not 0"),
        ]
        with library_stderr() as err:
            for call, error, message in cases:
                with pytest.raises(error, match=message):
                    call()
        assert err.text == ""  # refused before the library was called
    assert not out.exists()


@isolated
def test_the_ends_of_every_range_are_accepted(tmp_path):
    with Voice(DEMO_VOICE) as voice:
        for options in [{"rate": 0.2}, {"rate": 10}, {"volume": 0}, {"volume": 10},
                        {"sentence_silence": 0}, {"sentence_silence": 10},
                        {"noise_scale": 0}, {"noise_scale": 10}, {"noise_w": 10},
                        {"speaker": 0}, {"speaker": -1}]:
            assert len(voice.synthesize("Hi. Bye.", **options)[0]) > 0, options
        for speed in (0.1, 5):  # rate 10 and 0.2
            voice.speak("Hi.", tmp_path / "x.wav", speed=speed)
            assert check_demo_wav(tmp_path / "x.wav") > 0, speed


# --- synthesis in memory and as a stream ----------------------------------------

@isolated
def test_synthesize_speaks_a_paragraph_with_pauses_between_sentences(monkeypatch):
    with Voice(DEMO_VOICE) as voice:
        assert (voice.sample_rate, voice.speakers, voice.espeak_voice, voice.id) == (
            SAMPLE_RATE, [None], "en-us", "demo")
        samples, rate = voice.synthesize(PARAGRAPH)
        assert rate == SAMPLE_RATE
        assert type(samples).__name__ == "ndarray" and samples.dtype.name == "int16"
        values = as_array(samples)
        assert silences(values, 0.2, rate) == 2
        assert silences(as_array(voice.synthesize(PARAGRAPH, sentence_silence=0)[0]), 0.2,
                        rate) == 0
        longer = as_array(voice.synthesize(PARAGRAPH, sentence_silence=0.6)[0])
        assert silences(longer, 0.55, rate) == 2
        assert len(longer) - len(values) == 2 * round(0.4 * rate)
        # Without numpy: the same samples as bytes.
        monkeypatch.setattr(kelvomar_tts._synthesis, "_numpy", lambda: None)
        raw, _ = voice.synthesize(PARAGRAPH)
        assert isinstance(raw, bytes) and as_array(raw) == values
        assert voice.synthesize(" ... ") == (b"", SAMPLE_RATE)  # nothing to speak
        # Options reach the synthesis.
        fast = as_array(voice.synthesize(PARAGRAPH, rate=2.0, sentence_silence=0)[0])
        assert len(fast) < (len(values) - 2 * round(0.2 * rate)) * 0.6
        assert set(as_array(voice.synthesize("Hi.", volume=0)[0])) == {0}
        with pytest.raises(NativeError, match="unknown speaker: bo") as e:
            voice.synthesize("Hi.", speaker="bo")
        assert e.value.status == 7
        # Options whose cost has no bound are refused with the option's detail.
        for options, detail in [({"rate": 0}, "rate 0 is not 0.2 to 10"),
                                ({"rate": 1e-40}, "rate "),
                                ({"rate": 10.5}, "rate 10.5 is not 0.2 to 10"),
                                ({"noise_w": 11}, "noise width 11 is not at most 10"),
                                ({"sentence_silence": 1e9}, "sentence silence 1e+09 s")]:
            with pytest.raises(NativeError) as e:
                voice.synthesize("Hi.", **options)
            assert e.value.status == 1 and e.value.message == "invalid argument", options
            assert e.value.detail.startswith("synthesis: " + detail), e.value.detail


@isolated
def test_stream_yields_the_first_sentence_before_the_last_is_made():
    lines = []
    kelvomar_tts.set_log_handler(lambda level, line: lines.append(line))
    text = "One. Two. Three. Four. Five."
    with Voice(DEMO_VOICE) as voice:
        stream = voice.stream(text)
        first = next(stream)
        # One sentence is made ahead of the caller, then the maker waits: at
        # most three of five can be made when the first arrives.
        made = [l.split(":")[0] for l in lines if l.startswith("Sentence")]
        assert made[0] == "Sentence 1 of 5"
        assert "Sentence 4 of 5" not in made and "Sentence 5 of 5" not in made
        chunks = [first] + list(stream)
        assert [(c.sentence_index, c.sentence_count, c.text, c.is_last) for c in chunks] == [
            (i, 5, t, i == 4) for i, t in enumerate(["One.", "Two.", "Three.", "Four.", "Five."])]
        joined = sum((as_array(c.samples) for c in chunks), [])
        assert joined == as_array(voice.synthesize(text)[0])
        # Stopping early stops the synthesis; the voice goes on.
        lines.clear()
        for chunk in voice.stream(text):
            break
        assert not any(l.startswith("Sentence 5 of 5") for l in lines)
        assert len(voice.synthesize("Still here.")[0]) > 0
    kelvomar_tts.set_log_handler(None)


@isolated
def test_stream_chunks_carry_words_and_phonemes_when_asked():
    text = "The café bill was 3.14 euros. Was it, in 1999?"
    expected = ["The", "café", "bill", "was", "3.14", "euros", "Was", "it", "in", "1999"]
    with Voice(DEMO_VOICE) as voice:
        assert voice.has_timings
        plain = list(voice.stream(text))
        assert all(c.words is None and c.phonemes is None for c in plain)
        for given, timings in ((text, "words"), (text.encode(), True)):
            chunks = list(voice.stream(given, timings=timings))
            # Asking for timings changes no sample.
            assert [as_array(c.samples) for c in chunks] == [as_array(c.samples) for c in plain]
            words, begin = [], 0.0
            for c in chunks:
                end = begin + len(c.samples) / c.sample_rate
                # A chunk's words are those that begin in its audio.
                assert all(begin <= w.start < end for w in c.words), (begin, end, c.words)
                words += c.words
                begin = end
            assert [w.text for w in words] == expected
            # Offsets count what was given: characters of a str, bytes of bytes.
            assert all(given[w.offset:w.offset + w.length] ==
                       (w.text if isinstance(given, str) else w.text.encode()) for w in words)
            assert all(a.end <= b.start and a.start < a.end for a, b in zip(words, words[1:]))
            phonemes = sum((c.phonemes for c in chunks), [])
            if timings == "words":
                assert phonemes == []
                continue
            assert len(phonemes) > len(words)
            spans = {(w.offset, w.length): w for w in words}
            for p in phonemes:
                w = spans[(p.offset, p.length)]
                assert w.start <= p.start and p.end <= w.end, (p, w)
        with pytest.raises(ValueError, match="timings"):
            voice.stream(text, timings="phonemes")


@isolated
def test_voices_serve_several_threads_at_once():
    texts = ["First voice, first text.", "Second text. With two sentences."]
    with Voice(DEMO_VOICE, threads=1) as a, Voice(DEMO_VOICE, threads=1) as b:
        expected = [as_array(a.synthesize(t)[0]) for t in texts]
        results, errors = [], []

        def work(voice, text_index):
            try:
                for _ in range(3):
                    results.append((text_index, as_array(voice.synthesize(texts[text_index])[0])))
            except BaseException as e:
                errors.append(e)

        threads = [threading.Thread(target=work, args=(v, i)) for v in (a, b, a, b)
                   for i in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert not errors and len(results) == 24
        assert all(samples == expected[i] for i, samples in results)


# --- files ----------------------------------------------------------------------

@isolated
def test_speak_writes_the_whole_text_as_synthesize_makes_it(tmp_path):
    with Voice(DEMO_VOICE) as voice:
        out = tmp_path / "long.wav"
        assert voice.speak(LONG_TEXT, out) == out
        assert wav_samples(out) == as_array(voice.synthesize(LONG_TEXT)[0])
        # str and non-ASCII paths, options, speed as a factor on the length.
        normal = check_demo_wav(out)
        slow = tmp_path / "grüße, langsam.wav"
        voice.speak(LONG_TEXT, str(slow), speed=2.0, speaker=-1, sentence_silence=0)
        assert check_demo_wav(slow) > normal * 1.5
        voice.speak("Grüße aus Köln.", tmp_path / "umlaut.wav", speaker=0)
        assert check_demo_wav(tmp_path / "umlaut.wav") > 0
        voice.speak("", tmp_path / "empty.wav")  # nothing to speak: no samples
        assert check_demo_wav(tmp_path / "empty.wav") == 0


@isolated
def test_failed_speak_leaves_what_was_there(tmp_path):
    kept = tmp_path / "kept.wav"
    kept.write_bytes(b"an earlier file")
    with Voice(DEMO_VOICE) as voice:
        for path, options, status in [(tmp_path / "no/such/dir/x.wav", {}, 10),
                                      (kept, {"speaker": "nobody"}, 7)]:
            with pytest.raises(NativeError) as e:
                voice.speak("Hello.", path, **options)
            assert e.value.status == status, path
        assert not (tmp_path / "no").exists()
        assert kept.read_bytes() == b"an earlier file"
        voice.speak("The voice still works.", tmp_path / "after.wav")
        assert check_demo_wav(tmp_path / "after.wav") > 0


def decoded(path):
    """The samples of an encoded file as ffmpeg decodes them (16-bit mono at
    the voice's rate), and the container ffmpeg reads it as."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "s16le", "-ac", "1",
                        "-ar", str(SAMPLE_RATE), "-"], capture_output=True, timeout=60,
                       check=True)
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name",
                            "-of", "default=nw=1:nk=1", str(path)],
                           capture_output=True, text=True, timeout=60, check=True)
    return as_array(r.stdout), probe.stdout.strip()


@isolated
def test_speak_writes_the_format_its_extension_or_format_names(tmp_path):
    text = "Hello world. In another format."
    with Voice(DEMO_VOICE) as voice:
        expected = as_array(voice.synthesize(text)[0])
        for name, options, container in [("a.flac", {}, "flac"), ("a.mp3", {}, "mp3"),
                                         ("a.ogg", {}, "ogg"), ("a.opus", {}, "ogg"),
                                         ("flac.wav", {"format": "flac"}, "flac"),
                                         ("a.unknown", {}, "wav")]:
            path = tmp_path / name
            voice.speak(text, path, **options)
            samples, found = decoded(path)
            assert found == container, name
            if container in ("flac", "wav"):  # lossless
                assert samples == expected, name
            else:  # resampled or lossy: the length is what survives
                assert abs(len(samples) - len(expected)) < 0.1 * len(expected), name
        voice.speak(text, tmp_path / "raw", format="PCM")
        assert as_array((tmp_path / "raw").read_bytes()) == expected
        with pytest.raises(ValueError, match="format 'aiff' is not"):
            voice.speak(text, tmp_path / "x.aiff", format="aiff")
        assert not (tmp_path / "x.aiff").exists()


# --- release --------------------------------------------------------------------

def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


@isolated
def test_a_dropped_voice_is_freed_once():
    frees = []
    lib = kelvomar_tts.load_library()
    real_free = lib.kelvomar_voice_free
    lib.kelvomar_voice_free = lambda handle: (frees.append(1), real_free(handle))

    def load_and_drop(close=False):
        voice = Voice(DEMO_VOICE)
        voice.synthesize("Hi.")
        if close:
            voice.close()

    load_and_drop()
    gc.collect()
    assert len(frees) == 1
    load_and_drop(close=True)
    gc.collect()
    assert len(frees) == 2  # at close(), not again when collected
    # A voice a running stream uses stays until the stream is done.
    stream = Voice(DEMO_VOICE).stream("One. Two.")
    next(stream)
    gc.collect()
    assert len(frees) == 2
    del stream
    gc.collect()
    assert len(frees) == 3
    # And the memory comes back: after warming up, forty more dropped
    # voices cost less than a few held ones.
    for _ in range(20):
        load_and_drop()
    gc.collect()
    before = resident_mb()
    held = [Voice(DEMO_VOICE) for _ in range(4)]
    for v in held:
        v.synthesize("Hi.")
    per_voice = (resident_mb() - before) / 4
    del held
    gc.collect()
    before = resident_mb()
    for _ in range(40):
        load_and_drop()
    gc.collect()
    assert resident_mb() - before < 4 * per_voice, (before, resident_mb(), per_voice)


# --- Ctrl-C ---------------------------------------------------------------------

SENTENCES = 5000


@pytest.mark.parametrize("with_handler", [False, True], ids=["stderr", "log handler"])
@isolated
def test_ctrl_c_stops_a_synthesis_at_the_next_sentence(with_handler):
    made = []
    sent = threading.Event()

    def interrupt_at_third(line):
        made.append(line)
        if line.startswith("Sentence 3 of") and not sent.is_set():
            sent.set()
            os.kill(os.getpid(), signal.SIGINT)

    def watch(text):
        if not with_handler:
            for line in text.split("\n")[len(made):-1]:  # whole lines only
                interrupt_at_third(line)

    with watched_stderr(watch) as err, Voice(DEMO_VOICE) as voice:
        if with_handler:
            kelvomar_tts.set_log_handler(lambda level, line: interrupt_at_third(line))
        with pytest.raises(KeyboardInterrupt):
            voice.synthesize("Go on. " * SENTENCES, rate=10)

        def sentences_made():
            time.sleep(0.3)  # the lines of the last ones on their way through the pipe
            return len([l for l in made if l.startswith("Sentence")])

        # Stopped, not left running: no sentence is made after the raise.
        stopped_at = sentences_made()
        assert sentences_made() == stopped_at
        assert 3 <= stopped_at < SENTENCES
        assert len(voice.synthesize("Still here.")[0]) > 0
        kelvomar_tts.set_log_handler(None)
    assert sent.is_set()
    assert "Exception ignored" not in err.text
