#!/usr/bin/python3
"""Resident memory of a service idle after a burst: `kelvomar-tts serve` and
Python's Server, each in a fresh process holding one voice with the default
workers. Per run and case: RSS once the voice is loaded, one request, then
REQUESTS at once (each one sentence), then RSS after two idle seconds. The
cases run interleaved; prints the medians and idle / loaded.

    bench/server_idle_memory.py CLI MODEL [--runs N] [--requests N]
                                [--package LABEL=DIR]...

Python's Server runs with the kelvomar_tts this Python imports (set
KELVOMAR_TTS_LIBRARY for the library), and once more for each --package,
with DIR first on its path (another checkout's python/, say).
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

TEXT = b"This is one sentence of the benchmark, spoken by several workers at once."
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

SERVER_CHILD = """
import sys, kelvomar_tts
voice = kelvomar_tts.Voice(sys.argv[1])
server = kelvomar_tts.Server(voice, 0).start()
print(server.port, flush=True)
server.wait()
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def request(port, path, body=None):
    with _opener.open(f"http://127.0.0.1:{port}{path}", data=body, timeout=600) as r:
        return r.read()


def wait_ready(proc, port):
    for _ in range(1200):  # a minute
        if proc.poll() is not None:
            raise RuntimeError(f"the service ended with {proc.returncode}")
        try:
            request(port, "/ping")
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the service did not answer /ping within a minute")


def measure(proc, port, requests):
    wait_ready(proc, port)
    loaded = rss_kib(proc.pid)
    request(port, "/speak", TEXT)
    failures = []

    def one():
        try:
            request(port, "/speak", TEXT)
        except OSError as e:
            failures.append(e)

    threads = [threading.Thread(target=one) for _ in range(requests)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError(f"{len(failures)} requests failed: {failures[0]}")
    time.sleep(2)
    idle = rss_kib(proc.pid)
    request(port, "/shutdown")
    proc.wait(timeout=60)
    return loaded, idle


def run_serve(cli, model, requests):
    port = free_port()
    proc = subprocess.Popen([cli, "serve", "--model", model, "--port", str(port)],
                            stderr=subprocess.DEVNULL)
    try:
        return measure(proc, port, requests)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def run_server(model, requests, package):
    env = dict(os.environ)
    if package:
        env["PYTHONPATH"] = package + os.pathsep + env.get("PYTHONPATH", "")
    proc = subprocess.Popen([sys.executable, "-c", SERVER_CHILD, model], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(proc.stdout.readline())
        return measure(proc, port, requests)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("model")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--requests", type=int, default=16)
    ap.add_argument("--package", action="append", default=[], metavar="LABEL=DIR")
    a = ap.parse_args()
    cases = [("serve", lambda: run_serve(a.cli, a.model, a.requests)),
             ("Server", lambda: run_server(a.model, a.requests, None))]
    for given in a.package:
        label, _, path = given.partition("=")
        cases.append((f"Server ({label})",
                      lambda path=path: run_server(a.model, a.requests, path)))
    results = {name: [] for name, _ in cases}
    for _ in range(a.runs):
        for name, run in cases:
            loaded, idle = run()
            print(f"{name}: loaded {loaded} KiB, idle {idle} KiB", file=sys.stderr)
            results[name].append((loaded, idle))
    print(f"| case | loaded MiB | idle MiB | idle / loaded |  (medians of {a.runs}, "
          f"{a.requests} requests at once)")
    print("|---|---:|---:|---:|")
    for name, rows in results.items():
        loaded = statistics.median(r[0] for r in rows) / 1024
        idle = statistics.median(r[1] for r in rows) / 1024
        ratio = statistics.median(r[1] / r[0] for r in rows)
        print(f"| {name} | {loaded:.0f} | {idle:.0f} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
