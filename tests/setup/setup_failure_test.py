#!/usr/bin/python3
"""Runs scripts/setup.sh where a download or an install fails and checks that
it says why: the tool's own error, a line of its own saying what it was
doing, a non-zero exit, and no runtime root left as if complete.

    setup_failure_test.py SOURCE_DIR TMP_ROOT [unittest arguments...]

The failing tools are small fakes put first on PATH, and the real npm with a
registry on a closed loopback port.
"""

import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = TMP_ROOT = None
TIMEOUT = 120

# A fake npm: "error" fails as npm does on a bad certificate; "tarball"
# "downloads" a tarball that is not the pinned one.
FAKE_NPM = r"""#!/bin/bash
case "$FAKE_NPM_MODE" in
  error)
    echo "npm error code UNABLE_TO_GET_ISSUER_CERT_LOCALLY" >&2
    echo "npm error request to https://registry.invalid/ failed, reason: unable to get local issuer certificate" >&2
    exit 1 ;;
  tarball)
    echo "not the runtime" > onnxruntime-node-1.31.1.tgz
    echo onnxruntime-node-1.31.1.tgz ;;
esac
"""
# Every package reported missing, and apt failing as it does without network.
FAKE_DPKG_QUERY = "#!/bin/bash\nexit 1\n"
FAKE_APT_GET = r"""#!/bin/bash
echo "E: Failed to fetch http://deb.invalid/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.invalid'" >&2
exit 100
"""


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # nothing listens once it is closed


class SetupFailures(unittest.TestCase):
    def setUp(self):
        os.makedirs(TMP_ROOT, exist_ok=True)
        self.dir = tempfile.TemporaryDirectory(dir=TMP_ROOT)
        self.addCleanup(self.dir.cleanup)
        self.cache = os.path.join(self.dir.name, "cache")
        self.fakes = os.path.join(self.dir.name, "fakes")
        os.makedirs(self.fakes)

    def fake(self, name, text):
        path = os.path.join(self.fakes, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, stat.S_IRWXU)

    def run_setup(self, env):
        full = dict(os.environ, KELVOMAR_CACHE=self.cache, **env)
        return subprocess.run(["bash", os.path.join(SOURCE, "scripts/setup.sh")], env=full,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def assert_failed_saying(self, r, tool_error, own_line):
        self.assertNotEqual(r.returncode, 0, r.stderr)
        self.assertIn(tool_error, r.stderr)
        self.assertIn(own_line, r.stderr)
        # Its own line comes after the tool's error, and nothing is printed as a root.
        self.assertGreater(r.stderr.index(own_line), r.stderr.index(tool_error))
        self.assertEqual(r.stdout, "")
        roots = [n for n in os.listdir(self.cache)] if os.path.isdir(self.cache) else []
        self.assertEqual([n for n in roots if n.startswith("onnxruntime")], [])

    def test_npm_failures(self):
        port = closed_port()
        fake_path = self.fakes + os.pathsep + os.environ["PATH"]
        cases = [
            ("certificate error", {"PATH": fake_path, "FAKE_NPM_MODE": "error"},
             "npm error code UNABLE_TO_GET_ISSUER_CERT_LOCALLY",
             "setup.sh: could not download onnxruntime-node@1.31.1 from the npm registry"),
            ("tarball that is not the pinned one", {"PATH": fake_path, "FAKE_NPM_MODE": "tarball"},
             "setup.sh: onnxruntime-node@1.31.1 does not match its pinned hash (got sha512-",
             "want sha512-"),
            # npm's own failure naming the refused address, which every npm
            # version prints; each words its prefix differently ("npm ERR!" in
            # Debian's npm 9, "npm error" from npm 10 on).
            ("unreachable registry (the real npm)",
             {"npm_config_registry": "http://127.0.0.1:%d/" % port,
              "npm_config_cache": os.path.join(self.dir.name, "npm-cache"),
              "npm_config_fetch_retries": "0"},
             "connect ECONNREFUSED 127.0.0.1:%d" % port,
             "setup.sh: could not download onnxruntime-node@1.31.1 from the npm registry"),
        ]
        self.fake("npm", FAKE_NPM)
        for name, env, tool_error, own_line in cases:
            with self.subTest(name):
                self.assert_failed_saying(self.run_setup(env), tool_error, own_line)

    @unittest.skipUnless(os.geteuid() == 0, "as another user the script runs the real apt-get through sudo")
    def test_apt_failure(self):
        self.fake("dpkg-query", FAKE_DPKG_QUERY)
        self.fake("apt-get", FAKE_APT_GET)
        r = self.run_setup({"PATH": self.fakes + os.pathsep + os.environ["PATH"]})
        self.assert_failed_saying(r, "E: Failed to fetch http://deb.invalid/",
                                  "setup.sh: apt-get update failed (apt's error above) while installing")


if __name__ == "__main__":
    SOURCE, TMP_ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
