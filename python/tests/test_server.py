"""Server: the library's HTTP service over open voices, on a thread."""

import os
import signal
import socket
import threading
import urllib.error
import urllib.request

import pytest

import kelvomar_tts
from kelvomar_tts import NativeError, Server, TtsError, Voice, serve_in_thread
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
