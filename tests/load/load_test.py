#!/usr/bin/env python3
"""Bounded load on the HTTP service over 127.0.0.1.

Starts `kelvomar-tts serve` with the demo voice in a scratch working directory,
sends a fixed number of requests from many client threads at once (a mix of
/ping, /version, malformed and refused requests, and /tts), and checks that

  - every connection gets a well-formed answer with the status its request
    calls for: none is refused or dropped;
  - idle clients mixed in (some that send nothing, some that send half a
    request, some that read their answer and never close, each held for
    longer than the service waits) hold up no healthy request: none waits as
    long as the service's bounded wait;
  - every successful /tts answer names a file that is a valid WAV of the same
    length as a reference synthesis of the same text;
  - the service still answers /ping at the end, and /shutdown stops the
    process within 2 seconds.

Prints the figures (requests, concurrency, answers by status, latencies,
errors) and exits non-zero on any broken answer.
"""
import argparse
import collections
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

TTS_TEXT = "Load test sentence."
# How long the service waits for a request's bytes on an accepted connection.
BOUNDED_WAIT_S = 5.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Unanswered(Exception):
    """The service closed the connection without sending a byte."""


def request(port, raw, timeout=30.0):
    """Sends raw bytes, returns (status, headers, body) or raises."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    answer = b"".join(chunks)
    if not answer:
        raise Unanswered()
    head, sep, body = answer.partition(b"\r\n\r\n")
    if not sep:
        raise ValueError("no header block: %r" % answer[:80])
    lines = head.split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3 or parts[0] != b"HTTP/1.1" or parts[2] != b"OK":
        raise ValueError("bad status line %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, colon, value = line.partition(b": ")
        if not colon:
            raise ValueError("bad header %r" % line)
        headers[name.decode()] = value.decode()
    if int(headers.get("Content-Length", "-1")) != len(body):
        raise ValueError("Content-Length %s but %d body bytes" % (headers.get("Content-Length"), len(body)))
    for name, value in (("Content-Type", "text/plain"), ("Connection", "close")):
        if headers.get(name) != value:
            raise ValueError("header %s is %r" % (name, headers.get(name)))
    return int(parts[1]), headers, body


def plan(i):
    """The i-th request of the mix: (kind, raw bytes, expected status, body)."""
    kind = ("ping", "version", "tts", "not_found", "post", "bad_name", "tts", "ping",
            "foreign_host")[i % 9]
    if kind == "ping":
        return kind, b"GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, b"i am ok"
    if kind == "foreign_host":
        return kind, b"GET /tts?fileName=out/foreign.wav HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 403, b"Forbidden"
    if kind == "version":
        return kind, b"GET /version HTTP/1.1\r\n\r\n", 200, b"1.0.0-c"
    if kind == "not_found":
        return kind, b"GET /nowhere HTTP/1.1\r\n\r\n", 404, b"Not Found"
    if kind == "post":
        return kind, b"POST /tts HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, b"Method Not Allowed"
    if kind == "bad_name":
        return kind, b"GET /tts?text=x&fileName=../escape.wav HTTP/1.1\r\n\r\n", 400, b"Bad Request"
    name = "out/load_%05d.wav" % i
    raw = ("GET /tts?text=%s&fileName=%s HTTP/1.1\r\n\r\n" % (TTS_TEXT.replace(" ", "+"), name)).encode()
    return kind, raw, 200, name.encode()


def wav_frames(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 2, 22050):
            raise ValueError("unexpected WAV format in %s" % path)
        frames = w.getnframes()
        if len(w.readframes(frames)) != 2 * frames:
            raise ValueError("short WAV data in %s" % path)
        return frames


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True, type=os.path.abspath, help="path of the kelvomar-tts program")
    ap.add_argument("--requests", type=int, default=400)
    ap.add_argument("--concurrency", type=int, default=16)
    ap.add_argument("--idle-clients", type=int, default=6,
                    help="clients that hold a connection idle beside the load")
    args = ap.parse_args()

    port = free_port()
    work = tempfile.mkdtemp(prefix="kelvomar-load-")
    os.mkdir(os.path.join(work, "out"))
    log = open(os.path.join(work, "server.log"), "wb")
    server = subprocess.Popen([args.cli, "serve", "--port", str(port)], cwd=work,
                              stdout=subprocess.DEVNULL, stderr=log)
    failures = []
    try:
        for _ in range(200):  # up to 10 s for the voice to load
            try:
                if request(port, b"GET /ping HTTP/1.1\r\n\r\n", timeout=2)[0] == 200:
                    break
            except OSError:
                time.sleep(0.05)
        else:
            print("service did not come up", file=sys.stderr)
            return 1

        status, _, body = request(port, ("GET /tts?text=%s&fileName=reference.wav HTTP/1.1\r\n\r\n"
                                         % TTS_TEXT.replace(" ", "+")).encode())
        if status != 200:
            print("reference synthesis failed: %d %r" % (status, body), file=sys.stderr)
            return 1
        reference_frames = wav_frames(os.path.join(work, "reference.wav"))

        counts = collections.Counter()
        lock = threading.Lock()
        next_index = [0]

        def worker():
            while True:
                with lock:
                    i = next_index[0]
                    if i >= args.requests:
                        return
                    next_index[0] += 1
                kind, raw, want_status, want_body = plan(i)
                sent = time.monotonic()
                try:
                    got_status, _, got_body = request(port, raw)
                except (ConnectionRefusedError, ConnectionResetError) as e:
                    with lock:
                        failures.append("%s #%d: refused: %s" % (kind, i, e))
                    continue
                except Unanswered:
                    waited = time.monotonic() - sent
                    with lock:
                        failures.append("%s #%d: closed unanswered after %.2f s" % (kind, i, waited))
                    continue
                except Exception as e:  # a broken answer
                    with lock:
                        failures.append("%s #%d: %s" % (kind, i, e))
                    continue
                problem = None
                if (got_status, got_body) != (want_status, want_body):
                    problem = "got %d %r, want %d %r" % (got_status, got_body[:60], want_status, want_body)
                elif kind == "tts":
                    try:
                        frames = wav_frames(os.path.join(work, got_body.decode()))
                        if frames != reference_frames:
                            problem = "WAV has %d frames, reference %d" % (frames, reference_frames)
                    except Exception as e:
                        problem = "WAV unreadable: %s" % e
                waited = time.monotonic() - sent
                with lock:
                    latencies.append(waited)
                    if waited >= BOUNDED_WAIT_S:
                        failures.append("%s #%d: answered after %.2f s, held up" % (kind, i, waited))
                    counts[got_status] += 1
                    if problem:
                        failures.append("%s #%d: %s" % (kind, i, problem))

        latencies = []
        load_done = threading.Event()
        idle_counts = collections.Counter()

        def idle_client(n):
            """Holds a connection without finishing it, again and again."""
            how = ("silent", "half request", "never closes")[n % 3]
            while not load_done.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                        if how == "half request":
                            s.sendall(b"GET /pi")
                        elif how == "never closes":
                            s.sendall(b"GET /ping HTTP/1.1\r\n\r\n")
                            s.recv(4096)
                        # Longer than the service waits, unless the load ends.
                        load_done.wait(BOUNDED_WAIT_S + 1.0)
                    with lock:
                        idle_counts[how] += 1
                except OSError as e:
                    with lock:
                        failures.append("idle client (%s): %s" % (how, e))
                    return

        idlers = [threading.Thread(target=idle_client, args=(n,)) for n in range(args.idle_clients)]
        for t in idlers:
            t.start()
        time.sleep(0.2)  # the idle connections are in place before the load starts
        started = time.monotonic()
        threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        elapsed = time.monotonic() - started
        load_done.set()
        for t in idlers:
            t.join(timeout=30)
        if any(t.is_alive() for t in threads + idlers):
            failures.append("clients still running after the load")

        if os.path.exists(os.path.join(work, "out", "foreign.wav")):
            failures.append("a request for a foreign Host wrote its file")
        escaped = os.path.join(os.path.dirname(work), "escape.wav")
        if os.path.exists(escaped):
            failures.append("a rejected file name was written: %s" % escaped)
        if request(port, b"GET /ping HTTP/1.1\r\n\r\n")[0] != 200:
            failures.append("service not answering /ping after the load")

        stop_started = time.monotonic()
        request(port, b"GET /shutdown HTTP/1.1\r\n\r\n")
        try:
            server.wait(timeout=2.0)
            stop_time = time.monotonic() - stop_started
        except subprocess.TimeoutExpired:
            failures.append("/shutdown did not stop the service within 2 s")
            stop_time = None
        if server.returncode not in (0, None):
            failures.append("service exited with %s" % server.returncode)

        answered = sum(v for k, v in counts.items() if isinstance(k, int))
        print("load: %d requests, %d clients, %.1f s, %.0f answers/s" %
              (args.requests, args.concurrency, elapsed, answered / elapsed if elapsed else 0))
        print("load: answers by status: %s" %
              ", ".join("%s=%d" % (k, counts[k]) for k in sorted(counts, key=str)))
        latencies.sort()
        if latencies:
            print("load: latency median %.3f s, 99th percentile %.3f s, max %.3f s" %
                  (latencies[len(latencies) // 2], latencies[int(len(latencies) * 0.99)],
                   latencies[-1]))
        print("load: %d idle clients alongside: %s" %
              (args.idle_clients, ", ".join("%s=%d" % kv for kv in sorted(idle_counts.items()))))
        print("load: reference WAV %d frames; shutdown took %s" %
              (reference_frames, "%.2f s" % stop_time if stop_time is not None else "too long"))
        print("load: %d errors" % len(failures))
        for f in failures[:20]:
            print("  " + f)
        return 1 if failures else 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        log.close()
        subprocess.call(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
