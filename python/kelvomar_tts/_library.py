"""Finding and loading libkelvomar-tts, and the seven C declarations (the
native interface's are in _native_api)."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import sysconfig
import threading

ENV_LIBRARY = "KELVOMAR_TTS_LIBRARY"


class TtsError(RuntimeError):
    """A kelvomar-tts call failed, or the library could not be used."""


if sys.platform == "win32":
    _FILE_NAMES = ("kelvomar-tts.dll",)
    _FIND_NAME = "kelvomar-tts"
elif sys.platform == "darwin":
    _FILE_NAMES = ("libkelvomar-tts.1.dylib", "libkelvomar-tts.dylib")
    _FIND_NAME = "kelvomar-tts"
else:
    _FILE_NAMES = ("libkelvomar-tts.so.1", "libkelvomar-tts.so")
    _FIND_NAME = "kelvomar-tts"

# (name, restype, argtypes) exactly as include/kelvomar_tts.h declares them.
_c_char_p = ctypes.c_char_p
DECLARATIONS = (
    ("tts_load_model", ctypes.c_int, (_c_char_p, _c_char_p, _c_char_p)),
    ("tts_cleanup", None, ()),
    ("tts_to_file", ctypes.c_int, (_c_char_p, _c_char_p, ctypes.c_float, ctypes.c_int)),
    ("tts_to_file_clone", ctypes.c_int, (_c_char_p, _c_char_p, _c_char_p)),
    ("tts_voice_convert", ctypes.c_int, (_c_char_p, _c_char_p, _c_char_p)),
    ("tts_start_server", ctypes.c_int, (ctypes.c_int,)),
    ("tts_shutdown", None, ()),
)

_lock = threading.Lock()
_loaded = None  # (path, CDLL) once loaded; the library is loaded once per process


def _declare(lib):
    for name, restype, argtypes in DECLARATIONS:
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = list(argtypes)
    from . import _native_api  # the native interface's declarations, beside the seven
    _native_api.declare(lib)
    return lib


def _pkg_config_libdir():
    """The libdir of an installed kelvomar-tts.pc (honours PKG_CONFIG_PATH)."""
    exe = shutil.which("pkg-config")
    if not exe:
        return None
    try:
        out = subprocess.run(
            [exe, "--variable=libdir", "kelvomar-tts"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = out.stdout.decode(errors="replace").strip()
    return libdir if out.returncode == 0 and libdir else None


def _prefix_dirs():
    """Library directories of the usual installation prefixes."""
    if sys.platform == "win32":
        sub = ("bin",)
    else:
        sub = ("lib",)
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            sub = ("lib", "lib/" + multiarch)
        sub += ("lib64",)
    prefixes = [sys.prefix, os.path.expanduser("~/.local")]
    if sys.platform != "win32":
        prefixes += ["/usr/local", "/usr", "/opt/kelvomar-tts"]
    seen = []
    for prefix in prefixes:
        for s in sub:
            d = os.path.join(prefix, s)
            if d not in seen:
                seen.append(d)
    return seen


# A wheel built with scripts/build-wheel.sh carries the library (and ONNX
# Runtime below it, where the library's run path looks) in this directory.
BUNDLED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_native")


def candidates():
    """Where the installed library is looked for, in order, after the explicit
    path and the environment variable: the copy bundled in the package (a
    wheel that carries the library), pkg-config's libdir for kelvomar-tts,
    the system's library search (ctypes.util.find_library), then the lib
    directories of sys.prefix, ~/.local, /usr/local, /usr and /opt/kelvomar-tts."""
    found = []
    if os.path.isdir(BUNDLED_DIR):
        found += [os.path.join(BUNDLED_DIR, n) for n in _FILE_NAMES]
    libdir = _pkg_config_libdir()
    if libdir:
        found += [os.path.join(libdir, n) for n in _FILE_NAMES]
    name = ctypes.util.find_library(_FIND_NAME)
    if name:
        found.append(name)
    for d in _prefix_dirs():
        found += [os.path.join(d, n) for n in _FILE_NAMES]
    return found


def _open(path):
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise TtsError(f"cannot load the kelvomar-tts library {path!r}: {e}") from None


def _is_loaded_copy(wanted):
    """Whether the file at `wanted` is the copy already loaded."""
    if os.path.realpath(wanted) == os.path.realpath(_loaded[0]):
        return True
    if os.path.dirname(_loaded[0]) or not hasattr(os, "RTLD_NOLOAD"):
        return False
    # Loaded by bare name through the system's search, so its file is not
    # known here; the loader knows it, and RTLD_NOLOAD never loads another copy.
    try:
        return ctypes.CDLL(wanted, mode=os.RTLD_NOLOAD)._handle == _loaded[1]._handle
    except OSError:
        return False


def load_library(path=None):
    """Loads libkelvomar-tts once per process and returns the ctypes handle
    with the seven functions declared.

    Looks, in order, at: `path` (str or os.PathLike); the environment
    variable KELVOMAR_TTS_LIBRARY; the installed locations listed in
    candidates(). An explicit path or the variable is used as given, with no
    fallback, so a wrong one fails loudly. Later calls return the library
    already loaded (the variable is then not looked at again); passing then
    the path of a different file is an error."""
    global _loaded
    with _lock:
        wanted = None if path is None else os.fsdecode(os.fspath(path))
        if _loaded is not None:
            if wanted is not None and not _is_loaded_copy(wanted):
                raise TtsError(
                    f"the kelvomar-tts library is already loaded from {_loaded[0]!r}; "
                    f"one process uses one copy, not also {wanted!r}")
            return _loaded[1]
        if wanted is None and os.environ.get(ENV_LIBRARY):
            wanted = os.environ[ENV_LIBRARY]
        if wanted is not None:
            if path is None and not os.path.exists(wanted):
                raise TtsError(f"{ENV_LIBRARY}={wanted!r}: no such file")
            lib = _open(wanted)
            _loaded = (wanted, _declare(lib))
            return lib
        tried = []
        for cand in candidates():
            # Bare names (from find_library) go to the system loader as they are.
            if os.path.dirname(cand) and not os.path.exists(cand):
                tried.append(cand)
                continue
            try:
                lib = ctypes.CDLL(cand)
            except OSError:
                tried.append(cand)
                continue
            _loaded = (cand, _declare(lib))
            return lib
        raise TtsError(
            "cannot find the kelvomar-tts library; pass its path, set "
            f"{ENV_LIBRARY} (for a build tree: BUILD/bin/libkelvomar-tts.so.1), install "
            "the wheel that carries the library or the Debian package, or install a build "
            "(cmake --install BUILD --prefix P and put P/lib/pkgconfig on PKG_CONFIG_PATH). "
            "Looked at: " + ", ".join(tried))


def library_path():
    """The path (or name) the library was loaded from, or None before load_library()."""
    return None if _loaded is None else _loaded[0]
