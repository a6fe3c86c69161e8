#!/usr/bin/python3
"""Runs the kelvomar-tts command-line host as a user would.

    cli_test.py CLI SOURCE_DIR TMP_ROOT [unittest arguments...]

KELVOMAR_TEST_RUNNER, when set, is a program that runs the CLI (an emulator
for a CLI built for another architecture).

The WAV files it writes are read back with Python's wave module, a reader
independent of the engine's writer.
"""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

CLI = SOURCE = TMP_ROOT = None
TIMEOUT = 60


def run(args, stdin=b"", cwd=None):
    return subprocess.run(CLI + args, input=stdin, cwd=cwd, capture_output=True,
                          timeout=TIMEOUT)


def read_wav(path):
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()


class Base(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP_ROOT, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=TMP_ROOT)
        self.addCleanup(self.dir.cleanup)
        self.tmp = self.dir.name

    def assert_wav(self, path):
        channels, width, rate, frames = read_wav(path)
        self.assertEqual((channels, width, rate), (1, 2, 22050))
        self.assertGreater(frames, 0)
        self.assertEqual(os.path.getsize(path), 44 + 2 * frames)
        return frames


class Speak(Base):
    def test_speak_writes_a_wav_and_prints_its_path(self):
        out = os.path.join(self.tmp, "hello.wav")
        # From another directory, with the default (demo) voice.
        r = run(["speak", "--output", out, "Hello", "world."], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, (out + "\n").encode())
        self.assert_wav(out)
        # The library's lines come through unchanged, in their order.
        err = r.stderr.decode()
        lines = [l for l in err.splitlines() if not l.startswith("kelvomar-tts:")]
        self.assertEqual(lines[3], "Model loaded successfully.")
        self.assertEqual(lines[-1][:len("Wrote " + out + " (")], "Wrote " + out + " (")
        self.assertNotIn("kelvomar-tts:", err)

    def test_default_output_is_output_wav_in_the_working_directory(self):
        r = run(["speak", "Hi."], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"output.wav\n")
        self.assert_wav(os.path.join(self.tmp, "output.wav"))

    def test_text_from_standard_input(self):
        cases = [("no text arguments", []), ("a dash", ["-"])]
        frames = {}
        for name, extra in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "stdin-%d.wav" % len(extra))
                r = run(["speak", "--output", out] + extra, stdin=b"Good morning.\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                frames[name] = self.assert_wav(out)
        # Same text, same sound: the text really came from standard input.
        direct = os.path.join(self.tmp, "direct.wav")
        r = run(["speak", "--output", direct, "Good morning.\n"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(frames.values()), {read_wav(direct)[3]})

    def test_options_in_both_forms_and_after_the_text(self):
        a = os.path.join(self.tmp, "a.wav")
        b = os.path.join(self.tmp, "b.wav")
        model = os.path.join(SOURCE, "voices", "demo", "demo.onnx")
        r1 = run(["speak", "--model", model, "--config", model + ".json", "--output", a,
                  "Testing."])
        r2 = run(["speak", "Testing.", "--model=" + model, "--output=" + b])
        self.assertEqual((r1.returncode, r2.returncode), (0, 0), r1.stderr + r2.stderr)
        with open(a, "rb") as fa, open(b, "rb") as fb:
            self.assertEqual(fa.read(), fb.read())

    def test_speed_reaches_the_model(self):
        # The demo voice follows the length scale.
        normal = os.path.join(self.tmp, "normal.wav")
        slow = os.path.join(self.tmp, "slow.wav")
        self.assertEqual(run(["speak", "--output", normal, "One two three."]).returncode, 0)
        r = run(["speak", "--speed", "2.0", "--output", slow, "One two three."])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(read_wav(slow)[3], 1.8 * read_wav(normal)[3])

    def test_double_dash_makes_the_rest_text(self):
        out = os.path.join(self.tmp, "dash.wav")
        r = run(["speak", "--output", out, "--", "--speed", "-x"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_wav(out)

    def test_wav_to_standard_output_is_the_whole_stream(self):
        # The file is the pipe itself: no path line may follow the samples.
        r = run(["speak", "--output", "/dev/stdout", "Hello."])
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.tmp, "piped.wav")
        with open(out, "wb") as f:
            f.write(r.stdout)
        self.assert_wav(out)

    def test_output_dash_is_standard_output(self):
        # Appended after what standard output already holds, not over it, and
        # no file named "-" appears.
        out = os.path.join(self.tmp, "stream.bin")
        with open(out, "wb") as f:
            f.write(b"HEAD")
            f.flush()
            r = subprocess.run(CLI + ["speak", "--output", "-", "Hello."], stdout=f,
                               stderr=subprocess.PIPE, cwd=self.tmp, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["stream.bin"])
        with open(out, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"HEAD")
        wav = os.path.join(self.tmp, "piped.wav")
        with open(wav, "wb") as f:
            f.write(data[4:])
        self.assert_wav(wav)

    def test_endless_standard_input_is_read_up_to_the_text_limit(self):
        # A writer that never closes: the text is cut at 8191 bytes and
        # spoken; reading on would wait for an end that never comes. The
        # writer is bounded and ends when the reader has gone.
        limit = 8191
        cases = [("exactly the limit", limit, False), ("one byte over", limit + 1, True),
                 ("endless", None, True)]
        for name, size, cut in cases:
            with self.subTest(name):
                out = os.path.join(self.tmp, "cut-%s.wav" % name.replace(" ", "-"))
                log = os.path.join(self.tmp, "log")
                with open(log + ".out", "wb") as o, open(log + ".err", "wb") as e:
                    p = subprocess.Popen(CLI + ["speak", "--output", out], stdin=subprocess.PIPE,
                                         stdout=o, stderr=e)
                def feed(size=size):
                    try:
                        if size is not None:
                            p.stdin.write(b"a " * (size // 2) + b"a" * (size % 2))
                            p.stdin.close()
                            return
                        for _ in range(4096):  # 64 MiB at most
                            p.stdin.write(b"hello\n" * 2731)
                    except (BrokenPipeError, ValueError, OSError):
                        pass
                writer = threading.Thread(target=feed, daemon=True)
                writer.start()
                try:
                    p.wait(timeout=TIMEOUT)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                writer.join(TIMEOUT)
                with open(log + ".out", "rb") as o, open(log + ".err", "rb") as e:
                    stdout, stderr = o.read(), e.read()
                self.assertEqual(p.returncode, 0, stderr)
                message = (b"kelvomar-tts: the text is longer than 8191 bytes; "
                           b"only the first 8191 are spoken")
                self.assertEqual(stderr.count(message), 1 if cut else 0, stderr)
                self.assertEqual(stdout, out.encode() + b"\n")
                self.assert_wav(out)


class Failures(Base):
    def test_usage_errors_exit_2(self):
        # (arguments, standard input, start of the message on stderr)
        cases = [
            ([], b"", "Usage: kelvomar-tts COMMAND"),
            (["bogus"], b"", "kelvomar-tts: unknown command 'bogus'"),
            (["--bogus"], b"", "kelvomar-tts: unknown option '--bogus'"),
            (["speak", "--bogus", "hi"], b"", "kelvomar-tts: unknown option '--bogus'"),
            (["speak", "--port", "5002", "hi"], b"", "kelvomar-tts: unknown option '--port'"),
            (["speak", "--speed", "abc", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "1.5x", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "1,5", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "0", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "-1", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "nan", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "inf", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speed", "\n2", "hi"], b"", "kelvomar-tts: --speed needs a positive"),
            (["speak", "--speaker", "\v1", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "1.5", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "-2", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speaker", "99999999999", "hi"], b"", "kelvomar-tts: --speaker needs"),
            (["speak", "--speed"], b"", "kelvomar-tts: option '--speed' needs a value"),
            (["speak", "hi", "--output"], b"", "kelvomar-tts: option '--output' needs a value"),
            (["speak", "--output=", "hi"], b"", "kelvomar-tts: option '--output' needs a value"),
            (["speak", "--config=", "hi"], b"", "kelvomar-tts: option '--config' needs a value"),
            (["serve", "--espeak-data", ""], b"", "kelvomar-tts: option '--espeak-data' needs a value"),
            (["speak", "--espeak-data", "/nonexistent/espeak-ng-data", "hi"], b"",
             "kelvomar-tts: --espeak-data: no such directory '/nonexistent/espeak-ng-data'"),
            (["speak", "--espeak-data=/etc/hostname", "hi"], b"",
             "kelvomar-tts: --espeak-data: no such directory '/etc/hostname'"),
            (["speak"], b"", "kelvomar-tts: no text given"),
            (["speak", "-"], b" \n\t\n", "kelvomar-tts: no text given"),
            (["speak", " "], b"", "kelvomar-tts: no text given"),
            (["serve", "--port", "0"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "65536"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "80a"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port", "\r80"], b"", "kelvomar-tts: --port needs a number"),
            (["serve", "--port"], b"", "kelvomar-tts: option '--port' needs a value"),
            (["serve", "--host"], b"", "kelvomar-tts: option '--host' needs a value"),
            (["speak", "--host", "0.0.0.0", "hi"], b"", "kelvomar-tts: unknown option '--host'"),
            (["serve", "--allow-host"], b"", "kelvomar-tts: option '--allow-host' needs a value"),
        ] + [
            (["serve", "--allow-host", name], b"",
             "kelvomar-tts: --allow-host needs a host name such as tts.example.org, not '%s'"
             % name)
            for name in ["", "tts.example:5002", "a b", "http://tts.example"]
        ] + [
            (["serve", "--host", host], b"",
             "kelvomar-tts: --host needs an IPv4 address such as 127.0.0.1 or 0.0.0.0, not '%s'"
             % host)
            for host in ["localhost", "", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4",
                         " 1.2.3.4", "1.2.3.4 ", "1.2.3.-4", "1..3.4", "::1"]
        ] + [
            (["serve", "--speed", "2"], b"", "kelvomar-tts: unknown option '--speed'"),
            (["serve", "extra"], b"", "kelvomar-tts: unexpected argument 'extra'"),
        ]
        for args, stdin, message in cases:
            with self.subTest(args=args):
                r = run(args, stdin=stdin, cwd=self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertTrue(r.stderr.decode().startswith(message), r.stderr)
                self.assertEqual(r.stdout, b"")
                # Nothing was loaded and nothing written.
                self.assertNotIn(b"Loading ONNX model", r.stderr)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_help_and_version_exit_0(self):
        cases = [
            (["--help"], "Usage: kelvomar-tts COMMAND"),
            (["-h"], "Usage: kelvomar-tts COMMAND"),
            (["help"], "Usage: kelvomar-tts COMMAND"),
            (["speak", "--help"], "Usage: kelvomar-tts speak"),
            (["speak", "-h", "ignored", "text"], "Usage: kelvomar-tts speak"),
            (["serve", "--help"], "Usage: kelvomar-tts serve"),
            (["--version"], "kelvomar-tts 1."),
        ]
        for args, start in cases:
            with self.subTest(args=args):
                r = run(args, cwd=self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.decode().startswith(start), r.stdout)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(os.listdir(self.tmp), [])

    def test_missing_model_exits_1_with_the_librarys_lines(self):
        model = os.path.join(self.tmp, "absent.onnx")
        out = os.path.join(self.tmp, "x.wav")
        r = run(["speak", "--model", model, "--output", out, "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode().splitlines(), [
            "Cannot open config: %s.json" % model,
            "Failed to parse model config: %s.json" % model,
            "kelvomar-tts: cannot load the voice %s" % model,
        ])
        self.assertFalse(os.path.exists(out))

    def test_unwritable_output_exits_1(self):
        out = os.path.join(self.tmp, "no-such-dir", "x.wav")
        r = run(["speak", "--output", out, "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        lines = r.stderr.decode().splitlines()
        self.assertEqual(lines[-2:], ["Cannot create WAV file: " + out,
                                      "kelvomar-tts: synthesis failed"])

    def test_output_through_a_link_to_redirected_stdout_writes_the_file(self):
        # Like --output /dev/stdout with stdout sent to a file: the WAV goes
        # through the link into that file, the link stays (as root a rename
        # would have replaced /dev/stdout itself), and no path line follows
        # the samples. A link of the test's own stands in for /dev/stdout, so
        # a regression harms nothing.
        target = os.path.join(self.tmp, "redirected.wav")
        link = os.path.join(self.tmp, "stdout-link")
        os.symlink(target, link)
        with open(target, "wb") as stdout:
            r = subprocess.run(CLI + ["speak", "--output", link, "hi"], stdout=stdout,
                               stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.islink(link))
        with wave.open(target, "rb") as w:
            frames = w.getnframes()
        self.assertGreater(frames, 0)
        self.assertEqual(os.path.getsize(target), 44 + 2 * frames)

    def test_bad_espeak_data_exits_1(self):
        r = run(["speak", "--espeak-data", self.tmp, "--output",
                 os.path.join(self.tmp, "x.wav"), "hi"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"kelvomar-tts: cannot load the voice", r.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path, host="127.0.0.1"):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], body


def listening_address(port):
    """The IPv4 address a socket listens on at port, from the kernel's table."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, _, hex_port = local.partition(":")
            if int(hex_port, 16) == port and state == "0A":
                return socket.inet_ntoa(struct.pack("<I", int(address, 16)))
    return None


class Serve(Base):
    def start(self, extra=(), address="127.0.0.1"):
        port = free_port()
        err = open(os.path.join(self.tmp, "stderr.txt"), "wb+")
        self.addCleanup(err.close)
        proc = subprocess.Popen(CLI + ["serve", "--port", str(port)] + list(extra), cwd=self.tmp,
                                stdout=subprocess.PIPE, stderr=err)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            err.seek(0)
            if b"TTS server listening" in err.read():
                break
            time.sleep(0.05)
        err.seek(0)
        self.assertIn(b"TTS server listening on http://%s:%d" % (address.encode(), port),
                      err.read())
        return proc, port, err

    def test_answers_only_the_host_names_it_knows(self):
        # On loopback: IP literals, localhost and the names --allow-host adds;
        # a DNS name pointed at the service is refused, and does nothing.
        proc, port, err = self.start(["--allow-host", "tts.example", "--allow-host=Voice.Example"])
        for host, status in [("127.0.0.1:%d" % port, b"200"), ("localhost", b"200"),
                             ("tts.example:%d" % port, b"200"), ("voice.example", b"200"),
                             ("rebound.example", b"403"), (socket.gethostname(), b"403")]:
            with self.subTest(host=host):
                line, body = http_get(port, "/tts?text=Hi&fileName=h.wav", host)
                self.assertEqual(line, b"HTTP/1.1 %s OK" % status)
                self.assertEqual(os.path.exists(os.path.join(self.tmp, "h.wav")), status == b"200")
                if os.path.exists(os.path.join(self.tmp, "h.wav")):
                    os.remove(os.path.join(self.tmp, "h.wav"))
        self.assertEqual(http_get(port, "/shutdown", "rebound.example")[0], b"HTTP/1.1 403 OK")
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_listens_on_loopback_unless_told_otherwise(self):
        # The address printed is the one the kernel shows the socket bound to.
        for extra, address in [((), "127.0.0.1"), (("--host", "0.0.0.0"), "0.0.0.0"),
                               (("--host=127.0.0.1",), "127.0.0.1")]:
            with self.subTest(extra=extra):
                proc, port, err = self.start(extra, address)
                self.assertEqual(listening_address(port), address)
                self.assertEqual(http_get(port, "/ping"), (b"HTTP/1.1 200 OK", b"i am ok"))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=30), 0)

    def stop_with(self, sig):
        proc, port, err = self.start()
        status, body = http_get(port, "/tts?text=Hello&fileName=served.wav")
        self.assertEqual((status, body), (b"HTTP/1.1 200 OK", b"served.wav"))
        self.assert_wav(os.path.join(self.tmp, "served.wav"))
        proc.send_signal(sig)
        self.assertEqual(proc.wait(timeout=30), 0)
        err.seek(0)
        self.assertEqual(err.read().decode().splitlines()[-1], "Server stopped.")
        self.assertEqual(proc.stdout.read(), b"")

    def test_sigint_stops_cleanly(self):
        self.stop_with(signal.SIGINT)

    def test_sigterm_stops_cleanly(self):
        self.stop_with(signal.SIGTERM)

    def test_shutdown_request_stops_cleanly(self):
        proc, port, err = self.start()
        self.assertEqual(http_get(port, "/ping")[0], b"HTTP/1.1 200 OK")
        http_get(port, "/shutdown")
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_port_in_use_exits_1(self):
        with socket.socket() as s:
            s.bind(("0.0.0.0", 0))
            s.listen(1)
            port = s.getsockname()[1]
            r = run(["serve", "--port", str(port)], cwd=self.tmp)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(lines[-2:], ["Failed to bind to port %d" % port,
                                      "kelvomar-tts: the service could not start on port %d"
                                      % port])


if __name__ == "__main__":
    CLI, SOURCE, TMP_ROOT = sys.argv[1:4]
    runner = os.environ.get("KELVOMAR_TEST_RUNNER")
    CLI = ([runner] if runner else []) + [CLI]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
