#!/usr/bin/python3
"""/metrics of a running `kelvomar-tts serve` read by the Prometheus client
library's own text parser, as a scraper reads it: every family with its type,
the requests made counted by route and status, cumulative buckets that end in
+Inf at the count, and the pool's gauges.

    metrics_scrape_test.py CLI SOURCE_DIR TMP_DIR
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

CLI = SOURCE = TMP_ROOT = None
START_SECONDS = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class Scrape(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP_ROOT, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=TMP_ROOT)
        self.addCleanup(self.dir.cleanup)
        self.port = free_port()
        # Appending: the service shares this file's offset, which the wait
        # below moves back to the start to read it.
        self.err = open(os.path.join(self.dir.name, "stderr.txt"), "ab+")
        self.addCleanup(self.err.close)
        voice = os.path.join(SOURCE, "voices/demo/demo.onnx")
        self.proc = subprocess.Popen([CLI, "serve", "--port", str(self.port), "--voice", voice],
                                     cwd=self.dir.name, stdout=subprocess.DEVNULL, stderr=self.err)
        self.addCleanup(lambda: self.proc.poll() is None and (self.proc.kill(), self.proc.wait()))
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.proc.poll() is None:
            self.err.seek(0)
            if b"listening on http://127.0.0.1:%d" % self.port in self.err.read():
                return
            time.sleep(0.05)
        self.err.seek(0)
        self.fail("serve did not listen: %r" % self.err.read())

    def test_a_scraper_reads_every_family(self):
        self.assertEqual(get(self.port, "/health")[0], 200)
        self.assertEqual(get(self.port, "/speak?text=Hello+there.&format=pcm")[0], 200)
        self.assertEqual(get(self.port, "/nowhere")[0], 404)
        # A request is counted once its answer has gone; a client can have
        # read the last chunk of a stream a moment before: scraped again,
        # a bounded number of times, until it shows.
        for _ in range(100):
            status, body = get(self.port, "/metrics")
            self.assertEqual(status, 200)
            families = {f.name: f for f in text_string_to_metric_families(body.decode("utf-8"))}
            if any(s.labels["route"] == "/speak" for s in families["kelvomar_http_requests"].samples):
                break
            time.sleep(0.02)
        self.assertEqual({name: f.type for name, f in families.items()}, {
            "kelvomar_http_requests": "counter",
            "kelvomar_http_request_duration_seconds": "histogram",
            "kelvomar_audio_seconds": "counter",
            "kelvomar_queue_length": "gauge",
            "kelvomar_active_streams": "gauge",
            "kelvomar_workers_busy": "gauge",
            "kelvomar_workers": "gauge",
        })
        requests = {(s.labels["route"], s.labels["status"]): s.value
                    for s in families["kelvomar_http_requests"].samples
                    if s.labels["route"] != "/metrics"}
        self.assertEqual(requests, {("/health", "200"): 1, ("/speak", "200"): 1, ("-", "404"): 1})

        histogram = families["kelvomar_http_request_duration_seconds"].samples
        for route in ("/health", "/speak", "-"):
            buckets = [(float(s.labels["le"]), s.value) for s in histogram
                       if s.name.endswith("_bucket") and s.labels["route"] == route]
            self.assertEqual(buckets, sorted(buckets), route)  # bounds and counts rise
            self.assertEqual(buckets[-1], (float("inf"), 1.0), route)
            count = [s.value for s in histogram
                     if s.name.endswith("_count") and s.labels["route"] == route]
            self.assertEqual(count, [1.0], route)

        audio = families["kelvomar_audio_seconds"].samples[0].value
        self.assertGreater(audio, 0.3)  # "Hello there." at the demo voice's pace
        self.assertLess(audio, 3.0)
        self.assertGreaterEqual(families["kelvomar_workers"].samples[0].value, 1)


if __name__ == "__main__":
    CLI, SOURCE, TMP_ROOT = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
