"""Server: the library's HTTP service (kelvomar_server_*) over open voices,
on a thread of its own, with the defaults of the command line's serve;
ServerParams: its limits, with the library's defaults and bounds."""

import atexit
import ctypes
import threading

from . import _native_api, _threads
from ._arguments import int_arg, name_arg, number_arg
from ._library import TtsError, load_library
from ._voice import Voice

DEFAULT_ADDRESS = "127.0.0.1"  # this machine only, as the command line's serve
DEFAULT_PORT = 5002
STOP_SECONDS = 30.0  # how long stop() waits beyond the drain time

_running = set()  # Servers started and not yet stopped, stopped at exit
_running_lock = threading.Lock()

# The fields of kelvomar_server_params a host sets, with how each is checked.
_INT, _NUMBER, _FLAG = "int", "number", "flag"
_FIELDS = {
    "workers": _INT,
    "queue_length": _INT,
    "max_audio_seconds": _NUMBER,
    "max_body_bytes": _INT,
    "write_stall_ms": _INT,
    "connection_ms": _INT,
    "drain_ms": _INT,
    "log_texts": _FLAG,
}


def _library_params(lib):
    """(defaults, lowest, highest) as kelvomar_server_params, from the library."""
    _native_api.require(lib, "kelvomar_server_params_bounds", "ServerParams")
    struct = _native_api.ServerParams
    return (_native_api.defaults(lib, lib.kelvomar_server_params_default, struct),
            _native_api.defaults(lib, lambda p: lib.kelvomar_server_params_bounds(p, None),
                                 struct),
            _native_api.defaults(lib, lambda p: lib.kelvomar_server_params_bounds(None, p),
                                 struct))


class ServerParams:
    """The limits of a Server (kelvomar_server_params; docs/limits.md).

    ServerParams(*, workers, queue_length, max_audio_seconds, max_body_bytes,
                 write_stall_ms, connection_ms, drain_ms, log_texts)

    A field left out has the library's default (kelvomar_server_params_default,
    as `kelvomar-tts serve` without the option). Each is checked against the
    library's bounds when set, here or later by assignment: ValueError for a
    value outside them, TypeError for one of the wrong kind (True for a count,
    "5" for seconds). Reading the defaults loads the library (load_library())
    when no Voice has yet.

    workers:           synthesis threads; 0: from the cores and the memory.
    queue_length:      requests that may wait for a worker; beyond: 503.
    max_audio_seconds: the most audio one request may make.
    max_body_bytes:    the largest POST body; a larger one is answered 413.
    write_stall_ms:    a client taking no byte for this long is dropped.
    connection_ms:     the longest a connection may last.
    drain_ms:          how long stop(drain=True) lets answers under way go on.
    log_texts:         True: a /tts line shows the text, not only its size.
    """

    __slots__ = ("_low", "_high") + tuple(_FIELDS)

    def __init__(self, **fields):
        unknown = sorted(set(fields) - set(_FIELDS))
        if unknown:
            raise TypeError(f"ServerParams has no field {unknown[0]!r} "
                            f"(it has {', '.join(_FIELDS)})")
        default, low, high = _library_params(load_library())
        object.__setattr__(self, "_low", low)
        object.__setattr__(self, "_high", high)
        for name, kind in _FIELDS.items():
            value = getattr(default, name)
            setattr(self, name, fields.get(name, bool(value) if kind == _FLAG else value))

    def __setattr__(self, name, value):
        kind = _FIELDS.get(name)
        if kind is None:
            raise AttributeError(f"ServerParams has no field {name!r}")
        if kind == _FLAG:
            if not isinstance(value, bool):
                raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
        else:
            check = int_arg if kind == _INT else number_arg
            value = check(value, name, getattr(self._low, name), getattr(self._high, name))
        object.__setattr__(self, name, value)

    def _fill(self, p):
        """Writes the fields into a kelvomar_server_params."""
        for name, kind in _FIELDS.items():
            value = getattr(self, name)
            setattr(p, name, int(value) if kind == _FLAG else value)

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in _FIELDS)
        return f"ServerParams({fields})"


class Server:
    """The library's HTTP service, serving open voices on a thread of its own.

    Server(voices, port=5002, *, address="127.0.0.1", allowed_hosts=(),
           params=None)

    voices:        a Voice, or a sequence of them, the first the default; they
                   stay open while the service runs (closing one stops it).
    port:          TCP port, 0 for a free one (see .port once started).
    address:       IPv4 address to listen on; "0.0.0.0" serves the network.
    allowed_hosts: host names answered besides IP literals and loopback names.
    params:        a ServerParams with the service's limits and drain time;
                   None: the library's defaults.

    It answers /speak (the audio itself), /tts, /ping, /version and /shutdown,
    as the command line's serve does (docs/http.md). start() binds and starts
    the thread (raising NativeError when it cannot bind); stop() stops it and
    returns the service's result (0). As a context manager it starts on entry
    and stops on exit. As serve does, start() has the process's heap keep
    blocks of 1 MiB and more as mappings of their own, so that the idle
    service gives back what a burst of requests took
    (kelvomar_heap_map_large_blocks; MALLOC_MMAP_THRESHOLD_ in the
    environment wins).
    """

    def __init__(self, voices, port=DEFAULT_PORT, *, address=DEFAULT_ADDRESS, allowed_hosts=(),
                 params=None):
        if isinstance(voices, int) and not isinstance(voices, bool):
            raise TypeError("Server serves open voices: Server(voice, port=...), "
                            f"not Server({voices})")
        voices = [voices] if isinstance(voices, Voice) else list(voices)
        if not voices or not all(isinstance(v, Voice) for v in voices):
            raise TypeError("Server needs one or more Voice objects to serve")
        if isinstance(allowed_hosts, str):
            raise TypeError("allowed_hosts must be a sequence of host names, not one str")
        self._voices = voices
        self._lib = voices[0]._lib
        self.port = int_arg(port, "port", 0, 65535)
        self.address = address
        self._address = name_arg(address, "address")
        self._hosts = [name_arg(h, "allowed host") for h in allowed_hosts]
        if params is not None and not isinstance(params, ServerParams):
            raise TypeError(f"params must be a ServerParams, not {type(params).__name__}")
        self.params = params
        self._server = None
        self._thread = None
        # Set when the run ends. Thread.join is not used to wait: a join that
        # Ctrl-C interrupts may leave the thread marked as ended while it runs.
        self._ended = threading.Event()
        self._lock = threading.Lock()  # start() and stop()
        self.result = None

    def start(self):
        """Binds, listens and starts the service thread; returns self."""
        lib = self._lib
        _native_api.require(lib, "kelvomar_server_start", "Server")
        with self._lock:
            if self._server is not None:
                raise TtsError("this server was already started")
            if hasattr(lib, "kelvomar_heap_map_large_blocks"):
                lib.kelvomar_heap_map_large_blocks()
            handles = []
            try:
                for voice in self._voices:
                    handles.append(voice._enter())
                    with voice._use:  # from now on its close() stops this server
                        voice._servers.add(self)
                self._server = self._bind(handles)
                self.port = lib.kelvomar_server_port(self._server)
                self._ended.clear()
                self._thread = threading.Thread(target=self._run, daemon=True,
                                                name=f"kelvomar-tts:{self.port}")
                self._thread.start()
            except BaseException:
                # Nothing runs: the socket and the voices are given back.
                if self._server is not None:
                    lib.kelvomar_server_free(self._server)
                    self._server = None
                self._thread = None
                for voice in self._voices[:len(handles)]:
                    with voice._use:
                        voice._servers.discard(self)
                    voice._leave()
                raise
        with _running_lock:
            _running.add(self)
        return self

    def _bind(self, handles):
        lib = self._lib
        p = _native_api.defaults(lib, lib.kelvomar_server_params_default,
                                 _native_api.ServerParams)
        hosts = (ctypes.c_char_p * max(1, len(self._hosts)))(*self._hosts)
        voices = (ctypes.c_void_p * len(handles))(*[h.value for h in handles])
        p.address, p.port = self._address, self.port
        p.allowed_hosts, p.allowed_host_count = hosts, len(self._hosts)
        p.voices, p.voice_count = voices, len(handles)
        if self.params is not None:
            self.params._fill(p)

        def start():
            server = ctypes.c_void_p()
            status = lib.kelvomar_server_start(ctypes.byref(p), ctypes.byref(server))
            if status != 0:
                raise _native_api.failure(
                    lib, f"the service could not start on {self.address}:{self.port}", status)
            return server

        return _threads.call(start,
                             after_interrupt=lambda s: lib.kelvomar_server_free(s))

    def _run(self):
        _threads.block_signals()
        try:
            self.result = self._lib.kelvomar_server_run(self._server)
        finally:
            self._ended.set()

    @property
    def running(self):
        return self._server is not None and not self._ended.is_set()

    def wait(self):
        """Waits until the service ends (a /shutdown request, or stop() from
        another thread); Ctrl-C stops it and raises KeyboardInterrupt."""
        try:
            while self.running and not self._ended.wait(0.25):
                pass
        except BaseException:
            self.stop()
            raise
        return self.result

    def stop(self, timeout=None, drain=False):
        """Stops the service, waits for its thread, releases its socket and
        returns its result (0 after a normal stop). With drain=True it first
        refuses new connections and lets the answers under way finish, within
        the params' drain_ms (the library's 5 s by default), as serve does on
        SIGTERM. timeout: how long to wait for the thread before raising
        TtsError; None: 30 s, beyond the drain time when draining. Safe to
        call more than once."""
        with self._lock:
            if self._server is None:
                return self.result
            if timeout is None:
                timeout = STOP_SECONDS
                if drain:
                    timeout += self._drain_ms() / 1000
            stop = self._lib.kelvomar_server_drain if drain else self._lib.kelvomar_server_stop
            stop(self._server)
            if not self._ended.wait(timeout):
                raise TtsError(f"the service on port {self.port} did not stop in {timeout} s")
            self._lib.kelvomar_server_free(self._server)
            self._server = None
        with _running_lock:
            _running.discard(self)
        for voice in self._voices:
            with voice._use:
                voice._servers.discard(self)
            voice._leave()
        return self.result

    def _drain_ms(self):
        if self.params is not None:
            return self.params.drain_ms
        lib = self._lib
        return _native_api.defaults(lib, lib.kelvomar_server_params_default,
                                    _native_api.ServerParams).drain_ms

    def __enter__(self):
        if self._server is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        state = "running" if self.running else "stopped"
        return f"<kelvomar_tts.Server {self.address}:{self.port} {state}>"


def serve_in_thread(voices, port=DEFAULT_PORT, **options):
    """Starts the HTTP service on a thread and returns the running Server;
    call its stop() to end it."""
    return Server(voices, port, **options).start()


@atexit.register
def _stop_at_exit():
    with _running_lock:
        servers = list(_running)
    for server in servers:
        try:
            server.stop(timeout=5.0)
        except TtsError:
            pass  # still busy: left to the process exit
