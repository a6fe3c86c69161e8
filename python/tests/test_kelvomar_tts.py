import array
import ctypes
import json
import os
import re
import socket
import subprocess
import sys
import threading
import urllib.error
import urllib.request
import wave
from pathlib import Path

import pytest

import kelvomar_tts
from kelvomar_tts import NativeError, Server, TtsError, Voice, serve_in_thread
from conftest import DEMO_VOICE, HEADER, NATIVE_HEADER, free_port, isolated, library_stderr

SAMPLE_RATE = json.loads(Path(str(DEMO_VOICE) + ".json").read_text())["audio"]["sample_rate"]


def read_wav(path):
    """(channels, sample width, rate, frames) of a WAV file, read by the standard library."""
    with wave.open(os.fspath(path), "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()


def check_demo_wav(path):
    channels, width, rate, frames = read_wav(path)
    assert (channels, width, rate) == (1, 2, SAMPLE_RATE)
    assert frames > 0
    return frames


# --- the C declarations ---------------------------------------------------------

C_TYPES = {"int": ctypes.c_int, "float": ctypes.c_float, "const char*": ctypes.c_char_p,
           "void": None}


def header_prototypes():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    protos = {}
    for ret, name, params in re.findall(r"TTS_API\s+(\w+)\s+(tts_\w+)\s*\(([^)]*)\)", text):
        params = " ".join(params.split())
        if params == "void":
            types = ()
        else:
            # Drop the parameter names: "const char* text" -> "const char*".
            types = tuple(C_TYPES[re.sub(r"\s*\w+$", "", p.strip())] for p in params.split(","))
        protos[name] = (C_TYPES[ret], types)
    return protos


def test_declarations_are_the_headers_seven_prototypes():
    protos = header_prototypes()
    assert len(protos) == 7
    declared = {name: (restype, tuple(args)) for name, restype, args in kelvomar_tts.DECLARATIONS}
    assert declared == protos


@isolated
def test_loaded_functions_carry_the_declared_types():
    lib = kelvomar_tts.load_library()
    for name, (restype, args) in header_prototypes().items():
        fn = getattr(lib, name)
        assert fn.restype is restype, name
        assert tuple(fn.argtypes) == args, name
    # Answers that need no voice, through the declared types.
    with library_stderr() as err:
        assert lib.tts_to_file_clone(b"t", b"r.wav", b"o.wav") == -1
        assert lib.tts_to_file(b"t", b"o.wav", 1.0, -1) == -1
        assert lib.tts_cleanup() is None
    assert "tts_to_file_clone: not implemented (requires XTTS ONNX model)" in err.text
    assert "No model loaded" in err.text


# --- finding the library --------------------------------------------------------

def built_library():
    path = os.environ.get(kelvomar_tts.ENV_LIBRARY)
    assert path, f"set {kelvomar_tts.ENV_LIBRARY} to the built library for these tests"
    return path


@isolated
def test_explicit_path_wins_over_the_environment(monkeypatch):
    lib_path = built_library()
    monkeypatch.setenv(kelvomar_tts.ENV_LIBRARY, "/nonexistent/libkelvomar-tts.so.1")
    kelvomar_tts.load_library(lib_path)
    assert kelvomar_tts.library_path() == lib_path
    # Asking later for another copy is refused, the same one is fine.
    assert kelvomar_tts.load_library(lib_path) is kelvomar_tts.load_library()
    with pytest.raises(TtsError, match="already loaded"):
        kelvomar_tts.load_library("/elsewhere/libkelvomar-tts.so.1")


@isolated
def test_environment_variable_names_the_library(monkeypatch):
    monkeypatch.setenv(kelvomar_tts.ENV_LIBRARY, built_library())
    kelvomar_tts.load_library()
    assert kelvomar_tts.library_path() == built_library()


@isolated
def test_wrong_environment_variable_fails_without_fallback(monkeypatch, tmp_path):
    missing = tmp_path / "libkelvomar-tts.so.1"
    monkeypatch.setenv(kelvomar_tts.ENV_LIBRARY, str(missing))
    with pytest.raises(TtsError, match=re.escape(f"KELVOMAR_TTS_LIBRARY='{missing}': no such file")):
        kelvomar_tts.load_library()
    assert kelvomar_tts.library_path() is None
    not_a_library = tmp_path / "text.so"
    not_a_library.write_text("not an ELF file")
    monkeypatch.setenv(kelvomar_tts.ENV_LIBRARY, str(not_a_library))
    with pytest.raises(TtsError, match="cannot load the kelvomar-tts library"):
        kelvomar_tts.load_library()


@isolated
def test_installed_library_is_found_through_pkg_config(monkeypatch, tmp_path):
    # An installed layout: the library and ONNX Runtime side by side in
    # PREFIX/lib, with kelvomar-tts.pc in PREFIX/lib/pkgconfig.
    real = Path(built_library()).resolve()
    lib = tmp_path / "prefix/lib"
    (lib / "pkgconfig").mkdir(parents=True)
    (lib / "libkelvomar-tts.so.1").symlink_to(real)
    (lib / "libonnxruntime.so.1").symlink_to(real.parent / "libonnxruntime.so.1")
    (lib / "pkgconfig/kelvomar-tts.pc").write_text(
        f"prefix={tmp_path}/prefix\nlibdir=${{prefix}}/lib\nincludedir=${{prefix}}/include\n"
        "Name: kelvomar-tts\nDescription: test\nVersion: 1.0.0\n"
        "Libs: -L${libdir} -lkelvomar-tts\nCflags: -I${includedir}\n")
    monkeypatch.delenv(kelvomar_tts.ENV_LIBRARY)
    monkeypatch.setenv("PKG_CONFIG_PATH", str(lib / "pkgconfig"))
    assert kelvomar_tts.candidates()[0] == str(lib / "libkelvomar-tts.so.1")
    lib_handle = kelvomar_tts.load_library()
    assert kelvomar_tts.library_path() == str(lib / "libkelvomar-tts.so.1")
    with library_stderr():
        assert lib_handle.tts_voice_convert(None, None, None) == -1


@isolated
def test_bundled_library_comes_before_an_installed_one(monkeypatch, tmp_path):
    # The library as a wheel carries it, in the package's _native/ (a copy
    # of the build's, which finds ONNX Runtime through its build run path);
    # an install that pkg-config names is also there, and loses.
    real = Path(built_library()).resolve()
    native = tmp_path / "_native"
    native.mkdir()
    (native / "libkelvomar-tts.so.1").write_bytes(real.read_bytes())
    installed = tmp_path / "prefix/lib"
    (installed / "pkgconfig").mkdir(parents=True)
    (installed / "pkgconfig/kelvomar-tts.pc").write_text(
        f"libdir={installed}\nName: kelvomar-tts\nDescription: test\nVersion: 1.0.0\n"
        "Libs: -lkelvomar-tts\n")
    (installed / "libkelvomar-tts.so.1").symlink_to(real)
    monkeypatch.delenv(kelvomar_tts.ENV_LIBRARY)
    monkeypatch.setenv("PKG_CONFIG_PATH", str(installed / "pkgconfig"))
    monkeypatch.setattr(kelvomar_tts._library, "BUNDLED_DIR", str(native))
    found = kelvomar_tts.candidates()
    assert found[0] == str(native / "libkelvomar-tts.so.1")
    assert str(installed / "libkelvomar-tts.so.1") in found
    lib_handle = kelvomar_tts.load_library()
    assert kelvomar_tts.library_path() == str(native / "libkelvomar-tts.so.1")
    with library_stderr():
        assert lib_handle.tts_voice_convert(None, None, None) == -1


def test_library_found_by_bare_name_is_the_same_as_its_path(tmp_path):
    # The system's search (here LD_LIBRARY_PATH, read only at process start)
    # gives a bare name; naming the same file by its path later is no second copy.
    real = Path(built_library()).resolve()
    other = tmp_path / "libkelvomar-tts.so.1"
    other.write_bytes(real.read_bytes())
    env = dict(os.environ, LD_LIBRARY_PATH=str(real.parent), PKG_CONFIG_PATH=str(tmp_path),
               PKG_CONFIG_LIBDIR=str(tmp_path))
    del env[kelvomar_tts.ENV_LIBRARY]
    script = (
        "import sys, kelvomar_tts as k\n"
        "k.load_library()\n"
        "assert '/' not in k.library_path(), k.library_path()\n"
        "assert k.load_library(sys.argv[1]) is k.load_library()\n"
        "try:\n"
        "    k.load_library(sys.argv[2])\n"
        "except k.TtsError as e:\n"
        "    assert 'already loaded' in str(e), e\n"
        "else:\n"
        "    raise AssertionError('a second copy was accepted')\n"
        "print('ok')\n")
    r = subprocess.run([sys.executable, "-c", script, str(real), str(other)], env=env,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout == b"ok\n"


# --- Voice ----------------------------------------------------------------------

@isolated
def test_voice_speaks_into_wav_files(tmp_path):
    with Voice(DEMO_VOICE) as voice:
        assert not voice.closed
        out = tmp_path / "hello.wav"
        with library_stderr() as err:
            assert voice.speak("Hello world.", out) == out
        normal = check_demo_wav(out)
        assert f"Wrote {out} (" in err.text
        # str paths, non-ASCII paths and text, and the speed reaching the model:
        # the demo voice lasts as long as the length scale says.
        slow = tmp_path / "grüße, langsam.wav"
        voice.speak("Hello world.", str(slow), speed=2.0)
        assert check_demo_wav(slow) > normal * 1.5
        voice.speak("Grüße aus Köln.", tmp_path / "umlaut.wav", speaker=-1)
        check_demo_wav(tmp_path / "umlaut.wav")
    assert voice.closed


@isolated
def test_failed_load_raises_and_frees_the_slot(tmp_path):
    missing = tmp_path / "missing.onnx"
    with library_stderr() as err:
        with pytest.raises(TtsError, match="cannot load voice .*standard error"):
            Voice(missing)
    assert f"Cannot open config: {missing}.json\nFailed to parse model config: {missing}.json\n" in err.text
    with Voice(DEMO_VOICE) as voice:  # the failed voice holds nothing
        voice.speak("Still fine.", tmp_path / "ok.wav")
    check_demo_wav(tmp_path / "ok.wav")


@pytest.mark.parametrize("text, name, line", [
    ("Hello.", "no/such/dir/x.wav", "Cannot create WAV file: {path}"),
    ("", "empty.wav", "Phonemization failed"),
])
@isolated
def test_failed_speak_raises_with_the_reason_on_stderr(tmp_path, text, name, line):
    path = tmp_path / name
    with Voice(DEMO_VOICE) as voice:
        with library_stderr() as err:
            with pytest.raises(TtsError, match="cannot speak into .*standard error"):
                voice.speak(text, path)
        assert line.format(path=path) in err.text
        assert not path.exists()
        voice.speak("The voice still works.", tmp_path / "after.wav")
        check_demo_wav(tmp_path / "after.wav")


@isolated
def test_arguments_are_checked_before_the_engine_sees_them(tmp_path):
    with Voice(DEMO_VOICE) as voice:
        with pytest.raises(ValueError, match="NUL"):
            voice.speak("a\0b", tmp_path / "x.wav")
        with pytest.raises(ValueError, match="NUL"):
            voice.speak("ab", str(tmp_path / "x\0.wav"))
        with pytest.raises(ValueError, match="C int"):
            voice.speak("ab", tmp_path / "x.wav", speaker=2**31)
        # Wrong types are refused before the library is called (it prints nothing).
        with library_stderr() as err:
            with pytest.raises(TypeError, match="path must be a path"):
                voice.speak("ab", None)
            with pytest.raises(TypeError, match="bytes-like"):
                voice.speak(5, tmp_path / "x.wav")
        assert err.text == ""
    assert not (tmp_path / "x.wav").exists()
    with library_stderr() as err:
        with pytest.raises(TypeError, match="model must be a path"):
            Voice(None)
    assert err.text == ""
    with Voice(DEMO_VOICE):  # the refused voice left the slot free
        pass


@isolated
def test_one_voice_per_process_and_cleanup_on_close(tmp_path):
    first = Voice(DEMO_VOICE)
    with pytest.raises(TtsError, match="already open"):
        Voice(DEMO_VOICE)
    first.speak("First.", tmp_path / "first.wav")  # the refused second voice changed nothing
    first.close()
    first.close()
    with pytest.raises(TtsError, match="closed"):
        first.speak("Gone.", tmp_path / "gone.wav")
    assert not (tmp_path / "gone.wav").exists()
    # After close (tts_cleanup), a new voice loads: twice, through the context manager.
    for i in range(2):
        with Voice(DEMO_VOICE, config=str(DEMO_VOICE) + ".json",
                   espeak_data="/usr/lib/x86_64-linux-gnu/espeak-ng-data") as again:
            again.speak("Again.", tmp_path / f"again{i}.wav")
        check_demo_wav(tmp_path / f"again{i}.wav")


# --- the service in a thread ----------------------------------------------------

# Straight to 127.0.0.1, whatever proxy the environment names.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(port, path):
    """(status, body) of a GET request to the service on 127.0.0.1."""
    try:
        with _opener.open(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


@isolated
def test_server_thread_answers_and_stops(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # /tts writes relative to the working directory
    port = free_port()
    with Voice(DEMO_VOICE) as voice:
        with Server(port) as server:
            assert server.running
            assert get(port, "/ping") == (200, "i am ok")
            assert get(port, "/version") == (200, "1.0.0-c")
            assert get(port, "/tts?text=Served+over+HTTP.&fileName=served.wav") == (200, "served.wav")
            check_demo_wav(tmp_path / "served.wav")
            assert get(port, "/tts?fileName=../escape.wav")[0] == 400
            # The service holds the engine: a direct call is refused, not overlapped.
            with pytest.raises(TtsError, match="must not overlap"):
                voice.speak("Not now.", tmp_path / "direct.wav")
            # The native interface is not the engine: it speaks meanwhile.
            assert len(voice.synthesize("Meanwhile.")[0]) > 0
            # tts_start_server's service has no voice handle for the audio route.
            assert get(port, "/speak?text=Hi")[0] == 404
        assert server.result == 0 and not server.running
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        voice.speak("Now again.", tmp_path / "direct.wav")  # released by the stop
    check_demo_wav(tmp_path / "direct.wav")
    assert not (tmp_path.parent / "escape.wav").exists()

    running = serve_in_thread(free_port())  # no voice needed to serve
    assert get(running.port, "/tts?fileName=novoice.wav") == (500, "TTS synthesis failed")
    assert running.stop() == 0
    assert running.stop() == 0


@isolated
def test_server_that_cannot_bind_raises():
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        with library_stderr() as err:
            with pytest.raises(TtsError, match=f"could not start on port {port}"):
                Server(port).start()
    assert f"Failed to bind to port {port}\n" in err.text
    # The failed start released the engine.
    with serve_in_thread(free_port()) as server:
        assert get(server.port, "/ping") == (200, "i am ok")


@isolated
def test_server_whose_thread_cannot_start_releases_the_engine(monkeypatch, tmp_path):
    def refuse(self):
        raise RuntimeError("can't start new thread")

    server = Server(free_port())
    with monkeypatch.context() as m:
        m.setattr(kelvomar_tts.threading.Thread, "start", refuse)
        with pytest.raises(RuntimeError, match="can't start new thread"):
            server.start()
    assert not server.running
    with Voice(DEMO_VOICE) as voice:  # the engine is free again
        voice.speak("After the failed start.", tmp_path / "after.wav")
    check_demo_wav(tmp_path / "after.wav")
    assert server.start() is server  # and the same server can still start
    assert get(server.port, "/ping") == (200, "i am ok")
    assert server.stop() == 0


# --- the native interface -------------------------------------------------------

def native_prototypes():
    text = re.sub(r"/\*.*?\*/", "", NATIVE_HEADER.read_text(), flags=re.S)
    return set(re.findall(r"TTS_API\s+[\w\s\*]+?\b(kelvomar_\w+)\s*\(", text))


@isolated
def test_native_declarations_are_the_headers_functions_and_structures():
    declared = {name for name, _, _ in kelvomar_tts.NATIVE_DECLARATIONS}
    assert declared == native_prototypes()
    lib = kelvomar_tts.load_library()
    # The structures' layout: the library's defaults say how large its own are.
    from kelvomar_tts import _native_api as _native
    for struct, fill in [(_native.VoiceParams, lib.kelvomar_voice_params_default),
                         (_native.SynthParams, lib.kelvomar_synth_params_default)]:
        params = struct()
        fill(ctypes.byref(params))
        assert params.struct_size == ctypes.sizeof(struct), struct.__name__
    p = _native.SynthParams()
    lib.kelvomar_synth_params_default(ctypes.byref(p))
    assert (p.speaker, p.rate, p.volume) == (-1, 1.0, 1.0)
    assert round(p.sentence_silence, 3) == 0.2
    assert lib.kelvomar_status_message(3) == b"file not found"


def as_array(samples):
    if isinstance(samples, bytes):
        a = array.array("h")
        a.frombytes(samples)
        return list(a)
    return samples.tolist()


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


PARAGRAPH = "Hello world. How are you? Fine, thanks."


@isolated
def test_synthesize_speaks_a_paragraph_with_pauses_between_sentences(monkeypatch):
    with Voice(DEMO_VOICE, engine=False) as voice:
        assert (voice.sample_rate, voice.speakers, voice.espeak_voice) == (SAMPLE_RATE, [None],
                                                                          "en-us")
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
        monkeypatch.setattr(kelvomar_tts, "_numpy", lambda: None)
        raw, _ = voice.synthesize(PARAGRAPH)
        assert isinstance(raw, bytes) and as_array(raw) == values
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
    with Voice(DEMO_VOICE, engine=False) as voice:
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
def test_voices_serve_several_threads_at_once():
    texts = ["First voice, first text.", "Second text. With two sentences."]
    with Voice(DEMO_VOICE, engine=False, threads=1) as a, \
            Voice(DEMO_VOICE, engine=False, threads=1) as b:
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


@isolated
def test_native_failures_carry_the_status_code(tmp_path):
    missing = tmp_path / "missing.onnx"
    with pytest.raises(NativeError) as e:
        Voice(missing, engine=False)
    assert (e.value.status, e.value.message, e.value.detail) == (
        3, "file not found", f"model file not found: {missing}")
    assert "status 3" in str(e.value)
    no_config = tmp_path / "alone.onnx"
    no_config.write_bytes(DEMO_VOICE.read_bytes())
    with pytest.raises(NativeError, match="voice configuration not found"):
        Voice(no_config, engine=False)
    # An engine voice loads its handle at the first native call; a closed
    # voice refuses.
    voice = Voice(DEMO_VOICE)
    assert voice.language == "en-us"
    voice.close()
    with pytest.raises(TtsError, match="closed"):
        voice.synthesize("Gone.")


@isolated
def test_native_voices_beside_the_engines_and_their_wav_files(tmp_path):
    with Voice(DEMO_VOICE) as engine, Voice(DEMO_VOICE, engine=False) as first, \
            Voice(DEMO_VOICE, engine=False) as second:
        engine.speak("Hello.", tmp_path / "engine.wav")
        first.speak(PARAGRAPH, tmp_path / "native.wav")
        second.speak(PARAGRAPH, tmp_path / "slow.wav", speed=2.0)
        native = check_demo_wav(tmp_path / "native.wav")
        assert check_demo_wav(tmp_path / "slow.wav") > native * 1.5
        samples, _ = first.synthesize(PARAGRAPH)
        assert native == len(samples)
        with pytest.raises(NativeError, match="cannot write") as e:
            first.speak("Hi.", tmp_path / "no/such/dir/x.wav")
        assert e.value.status == 10
    check_demo_wav(tmp_path / "engine.wav")
