"""The binding's C declarations and how it finds the library."""

import ctypes
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kelvomar_tts
from kelvomar_tts import TtsError
from conftest import HEADER, NATIVE_HEADER, isolated, library_stderr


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


# --- the native interface's declarations ------------------------------------

def native_prototypes():
    text = re.sub(r"/\*.*?\*/", "", NATIVE_HEADER.read_text(), flags=re.S)
    return set(re.findall(r"TTS_API\s+[\w\s\*]+?\b(kelvomar_\w+)\s*\(", text))


@isolated
def test_native_declarations_are_the_headers_functions_and_structures():
    declared = {name for name, _, _ in kelvomar_tts.NATIVE_DECLARATIONS}
    assert declared == native_prototypes()
    lib = kelvomar_tts.load_library()
    # The structures' layout: the library's defaults, read through the
    # binding's fields. The library's own structs may have grown since.
    from kelvomar_tts import _native_api as _native
    voice = _native.defaults(lib, lib.kelvomar_voice_params_default, _native.VoiceParams)
    assert (voice.config_path, voice.intra_op_threads, voice.cpu_mem_arena,
            voice.mem_pattern) == (None, 0, 1, 0)
    synth = _native.defaults(lib, lib.kelvomar_synth_params_default, _native.SynthParams)
    assert (synth.speaker, synth.speaker_name, synth.rate, synth.noise_scale, synth.volume) == (
        -1, None, 1.0, -1.0, 1.0)
    assert round(synth.sentence_silence, 3) == 0.2
    # _default fills the 1.0 synth fields only; _init with more room than
    # any struct fills the library's whole one.
    size = 1024
    whole = _native.defaults(lib, lambda p: lib.kelvomar_synth_params_init(p, size),
                             _native.SynthParams)
    assert (whole.rate, whole.lexicon_path, whole.ssml, whole.timings) == (1.0, None, 0, 0)
    for struct, fill in [(_native.VoiceParams, lib.kelvomar_voice_params_default),
                         (_native.SynthParams, lambda p: lib.kelvomar_synth_params_init(p, size))]:
        scratch = ctypes.create_string_buffer(1024)
        fill(ctypes.cast(scratch, ctypes.POINTER(struct)))
        assert ctypes.c_size_t.from_buffer(scratch).value >= ctypes.sizeof(struct), struct
    assert lib.kelvomar_status_message(3) == b"file not found"


