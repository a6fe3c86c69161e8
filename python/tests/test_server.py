"""Server: the library's HTTP service over open voices, on a thread."""

import ctypes
import os
import platform
import signal
import socket
import threading
import time
import urllib.error
import urllib.request

import pytest

import kelvomar_tts
from kelvomar_tts import NativeError, Server, ServerParams, TtsError, Voice, serve_in_thread
from conftest import DEMO_VOICE, as_array, check_demo_wav, isolated, library_stderr

# Straight to 127.0.0.1, whatever proxy the environment names.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(port, path):
    """(status, content type, body) of a GET request to the service on 127.0.0.1."""
    try:
        with _opener.open(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
            return r.status, r.headers.get("Content-Type"), r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read()


def listening_addresses(port):
    """The local addresses of the IPv4 sockets listening on port, from the kernel's table."""
    found = []
    with open("/proc/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            local, state = row.split()[1], row.split()[3]
            address, hex_port = local.split(":")
            if int(hex_port, 16) == port and state == "0A":  # LISTEN
                found.append(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return found


def post_speak(port, body):
    """A connected socket that sent POST /speak with body, its first bytes
    answered."""
    client = socket.create_connection(("127.0.0.1", port), timeout=30)
    client.sendall(b"POST /speak HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return client, client.recv(64)


def status_of(port, body):
    """The status of POST /speak, read to its end."""
    client, answer = post_speak(port, body)
    with client:
        while client.recv(1 << 16):  # bounded by the socket's timeout
            pass
    return int(answer.split()[1])


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
    except OSError:
        return True
    return False


@isolated
def test_server_serves_the_voice_as_the_command_lines_serve_does(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # /tts writes relative to the working directory
    assert (kelvomar_tts.DEFAULT_ADDRESS, kelvomar_tts.DEFAULT_PORT) == ("127.0.0.1", 5002)
    with Voice(DEMO_VOICE) as voice:
        with Server(voice, port=0) as server:
            assert server.running and server.port > 0
            assert listening_addresses(server.port) == ["127.0.0.1"]  # this machine only
            assert get(server.port, "/ping")[::2] == (200, b"i am ok")
            assert get(server.port, "/version")[::2] == (200, b"1.0.0-c")
            # /speak: the audio itself, the voice's samples after a 44-byte header.
            status, kind, body = get(server.port, "/speak?text=Served+over+HTTP.+Twice.")
            assert (status, kind, body[:4], body[8:12]) == (200, "audio/wav", b"RIFF", b"WAVE")
            expected = as_array(voice.synthesize("Served over HTTP. Twice.")[0])
            assert as_array(body[44:]) == expected
            assert get(server.port, "/tts?fileName=../escape.wav")[0] == 400
            # The voice speaks for its host meanwhile: one handle, no lock.
            voice.speak("Meanwhile.", tmp_path / "direct.wav")
            assert check_demo_wav(tmp_path / "direct.wav") > 0
        assert server.result == 0 and not server.running
        assert refused(server.port)
        assert server.stop() == 0  # again: nothing more to do
    assert not (tmp_path.parent / "escape.wav").exists()


@isolated
def test_a_drained_server_finishes_the_stream_under_way_and_refuses_new_clients():
    with Voice(DEMO_VOICE) as voice:
        server = Server(voice, port=0).start()
        text = "A stream that is under way when the drain begins. " * 4
        request = (f"GET /speak?text={text.replace(' ', '+')} HTTP/1.1\r\n"
                   "Host: 127.0.0.1\r\n\r\n").encode()
        client = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        client.sendall(request)
        first = client.recv(4096)  # the stream has begun
        assert first.startswith(b"HTTP/1.1 200 OK")
        stopper = threading.Thread(target=lambda: server.stop(drain=True))
        stopper.start()
        answer = first
        while True:  # bounded by the socket's timeout and the drain time
            data = client.recv(65536)
            if not data:
                break
            answer += data
        client.close()
        stopper.join(30)
        assert not stopper.is_alive()
        assert answer.endswith(b"0\r\n\r\n")  # the stream's last chunk: it ended whole
        assert server.result == 0 and refused(server.port)


@isolated
def test_server_arguments_and_failures_leave_the_voice_free(monkeypatch):
    with Voice(DEMO_VOICE) as voice:
        for args, options, error, message in [
                ((5002,), {}, TypeError, r"Server\(voice, port=...\), not Server\(5002\)"),
                (([],), {}, TypeError, "one or more Voice"),
                ((voice,), {"port": 70000}, ValueError, "port 70000 is not 0 to 65535"),
                ((voice,), {"port": True}, TypeError, "port must be an integer"),
                ((voice,), {"allowed_hosts": "tts.example.org"}, TypeError, "sequence"),
        ]:
            with pytest.raises(error, match=message):
                Server(*args, **options)
        with pytest.raises(NativeError, match="is not an IPv4 address") as e:
            Server(voice, 0, address="localhost").start()
        assert e.value.status == 1
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            with library_stderr():
                with pytest.raises(NativeError, match=f"cannot listen on 127.0.0.1:{port}") as e:
                    Server(voice, port).start()
            assert e.value.status == 10
        # A thread that cannot start gives the socket and the voice back.
        server = Server(voice, 0)
        with monkeypatch.context() as m:
            m.setattr(threading.Thread, "start",
                      lambda self: (_ for _ in ()).throw(RuntimeError("can't start new thread")))
            with pytest.raises(RuntimeError, match="can't start new thread"):
                server.start()
        assert not server.running
        assert server.start() is server  # the same server can still start
        assert get(server.port, "/ping")[0] == 200
        assert server.stop() == 0
    assert voice.closed  # the failed starts left nothing for close() to wait for


@isolated
def test_a_service_ends_by_shutdown_ctrl_c_or_its_voice_closing():
    with Voice(DEMO_VOICE) as voice:
        server = serve_in_thread(voice, 0)
        assert get(server.port, "/shutdown")[0] == 200
        assert server.wait() == 0 and not server.running
        server.stop()
        assert refused(server.port)

        server = serve_in_thread(voice, 0)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        with pytest.raises(KeyboardInterrupt):
            server.wait()
        assert not server.running and refused(server.port)

        other = Voice(DEMO_VOICE)
        server = Server([voice, other], 0, allowed_hosts=["tts.example.org"]).start()
        other.close()  # stops the service that serves it first
        assert not server.running and refused(server.port)
        with pytest.raises(TtsError, match="closed"):
            Server(other, 0).start()
        assert len(voice.synthesize("Still open.")[0]) > 0


@isolated
def test_server_params_take_effect_on_loopback():
    # One worker, no queue, a body of exactly the long text at most, a short
    # drain: each limit is what the library enforces for this service.
    long_text = b"This is one more sentence of a rather long text. " * 60
    params = ServerParams(workers=1, queue_length=0, max_body_bytes=len(long_text), drain_ms=200,
                          write_stall_ms=60000)
    with Voice(DEMO_VOICE) as voice, library_stderr() as log:
        server = Server(voice, 0, params=params).start()
        assert status_of(server.port, long_text + b"x") == 413
        assert status_of(server.port, b"Hello there.") == 200
        # A client that reads nothing keeps the one worker (once the one
        # before has given it back): the next request finds no worker and no
        # room to wait.
        for _ in range(100):
            stalled, received = post_speak(server.port, long_text)
            if not received.startswith(b"HTTP/1.1 503"):
                break
            stalled.close()
            time.sleep(0.05)
        assert received.startswith(b"HTTP/1.1 200 OK")
        assert status_of(server.port, b"Hello there.") == 503
        # The drain gives it 200 ms, not the library's default, then cuts it.
        assert server.stop(drain=True) == 0
        while True:  # bounded by the socket's timeout
            chunk = stalled.recv(1 << 16)
            if not chunk:
                break
            received += chunk
        stalled.close()
    assert not received.endswith(b"\r\n0\r\n\r\n")
    assert "200 ms for the answers under way" in log.text
    assert "Server drain time is over: 1 under way cut" in log.text


@isolated
def test_server_params_have_the_libraries_defaults_and_refuse_what_serve_refuses():
    params = ServerParams()
    assert (params.workers, params.queue_length, params.max_audio_seconds, params.max_body_bytes,
            params.write_stall_ms, params.connection_ms, params.drain_ms, params.log_texts) == (
                0, 32, 600.0, 262144, 5000, 900000, 5000, False)
    # The ends of each range are accepted, as serve's options accept them.
    ends = dict(workers=1024, queue_length=0, max_audio_seconds=1, max_body_bytes=16 << 20,
                write_stall_ms=3600000, connection_ms=86400000, drain_ms=0, log_texts=True)
    assert {k: getattr(ServerParams(**ends), k) for k in ends} == ends
    for fields, error, message in [
            ({"workers": -1}, ValueError, "workers -1 is not 0 to 1024"),
            ({"queue_length": 1000001}, ValueError, "queue_length 1000001 is not 0 to 1000000"),
            ({"max_audio_seconds": 0.5}, ValueError, "max_audio_seconds 0.5 is not 1 to 86400"),
            ({"max_audio_seconds": float("nan")}, ValueError, "max_audio_seconds nan is not"),
            ({"max_body_bytes": 0}, ValueError, "max_body_bytes 0 is not 1 to 16777216"),
            ({"write_stall_ms": 0}, ValueError, "write_stall_ms 0 is not 1 to 3600000"),
            # Past a C int: refused, not wrapped around into a small one.
            ({"connection_ms": 2**32 + 5}, ValueError, "connection_ms 4294967301 is not 1 to"),
            ({"drain_ms": 3600001}, ValueError, "drain_ms 3600001 is not 0 to 3600000"),
            ({"drain_ms": True}, TypeError, "drain_ms must be an integer, not a bool"),
            ({"queue_length": 2.0}, TypeError, "queue_length must be an integer, not float"),
            ({"max_audio_seconds": "600"}, TypeError, "max_audio_seconds must be a number"),
            ({"log_texts": 1}, TypeError, "log_texts must be True or False"),
            ({"port": 5002}, TypeError, "ServerParams has no field 'port'"),
    ]:
        with pytest.raises(error, match=message):
            ServerParams(**fields)
    with pytest.raises(ValueError, match="drain_ms -1 is not 0 to 3600000"):
        params.drain_ms = -1
    assert params.drain_ms == 5000  # left as it was
    with pytest.raises(AttributeError, match="no field 'drain'"):
        params.drain = 100
    with Voice(DEMO_VOICE) as voice:
        with pytest.raises(TypeError, match="params must be a ServerParams, not dict"):
            Server(voice, 0, params={"drain_ms": 100})


def _is_mapping(libc, size):
    """Whether glibc hands a block of size out as a mapping of its own (the
    flag its chunk header carries next to the size). The heap's free top is
    given back first, so that the block cannot come from it."""
    libc.malloc_trim(0)
    block = libc.malloc(size)
    try:
        return bool(ctypes.c_size_t.from_address(block - ctypes.sizeof(ctypes.c_size_t)).value & 2)
    finally:
        libc.free(block)


@pytest.mark.skipif(platform.libc_ver()[0] != "glibc" or "MALLOC_MMAP_THRESHOLD_" in os.environ,
                    reason="glibc's heap with its own mapping threshold")
@isolated
def test_a_started_server_keeps_large_blocks_as_mappings_as_serve_does():
    libc = ctypes.CDLL(None)
    libc.malloc.restype, libc.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    libc.malloc_trim.argtypes = [ctypes.c_size_t]
    with Voice(DEMO_VOICE) as voice:
        # As during a voice's load: a large mapped block freed raises glibc's
        # threshold past it, and blocks below it then come from the heap.
        _is_mapping(libc, 30 << 20)
        assert not _is_mapping(libc, 24 << 20)
        with Server(voice, 0):
            assert _is_mapping(libc, 24 << 20)
