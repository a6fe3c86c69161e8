#!/bin/bash
# Runs inside a fresh Debian 12 root (see package_test.sh), as a user would on
# a new machine, with what package_test.sh put into /tmp/pkg:
#   1. apt-get install the three .deb files; speak with the installed CLI; the
#      manual page is there; build the C example with pkg-config and run it;
#      the pure Python package in a venv finds the installed library by itself;
#      the nginx example in front of two running and two missing processes
#   2. purge it (and what it pulled in): nothing of it is left behind
#   3. with only espeak-ng and the encoders' libraries (libFLAC, libopusenc,
#      libmp3lame) installed, the wheel that carries the library works
#      in a fresh venv, with no variable set
set -euo pipefail
pkg=/tmp/pkg
work=/tmp/work
mkdir -p "$work"
cd "$work"
voice=/usr/share/kelvomar-tts/voices/demo/demo.onnx

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A mono 16-bit WAV at the demo voice's rate with at least one sample.
check_wav() {
  python3 - "$1" <<'PY' || fail "bad WAV file $1"
import sys, wave
with wave.open(sys.argv[1], "rb") as w:
    got = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes() > 0)
if got != (1, 2, 22050, True):
    sys.exit(f"{sys.argv[1]}: channels, width, rate, frames > 0: {got}")
PY
}

# Every file and directory, outside what apt and dpkg keep about themselves
# and the scratch places (/run is a memory file system on a running system).
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp -o -path /root \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) -prune \
    -o -print | LC_ALL=C sort
}

quiet() {
  "$@" >"$work/cmd.log" 2>&1 || { cat "$work/cmd.log" >&2; fail "$*"; }
}

echo "== install the Debian packages"
snapshot >"$work/before"
quiet apt-get install -y --no-install-recommends "$pkg"/*.deb
dpkg -s libespeak-ng1 espeak-ng-data >/dev/null || fail "espeak-ng was not installed with the package"

echo "== the installed CLI speaks"
# From a directory of its own, as a user would: nothing but h.wav is written.
mkdir "$work/speak" && cd "$work/speak"
out=$(kelvomar-tts speak "Hello." --output h.wav) || fail "kelvomar-tts speak"
[ "$out" = h.wav ] || fail "kelvomar-tts printed '$out'"
check_wav h.wav
[ "$(ls -A)" = h.wav ] || fail "speak left more than h.wav: $(ls -A)"
cd "$work"
[ -f /usr/share/man/man1/kelvomar-tts.1.gz ] || fail "no manual page"
grep -q "ONNX Runtime" /usr/share/doc/kelvomar-tts/copyright || fail "no copyright file naming the runtime's licence"
grep -q "GPL-3.0-or-later" /usr/share/doc/kelvomar-tts/copyright || fail "copyright file without the demo voice's licence"
for p in kelvomar-tts libkelvomar-tts1 libkelvomar-tts-dev; do
  [ -f /usr/share/doc/$p/copyright ] || fail "$p has no copyright file"
  zcat /usr/share/doc/$p/changelog.Debian.gz | head -n 1 | grep -q "^kelvomar-tts ($(dpkg-query -W -f '${Version}' $p)) " ||
    fail "$p: its changelog does not start with its version"
done
[ -f /usr/share/doc/kelvomar-tts/examples/nginx/kelvomar-tts.conf ] || fail "no examples in /usr/share/doc/kelvomar-tts"
zcat /usr/share/man/man1/kelvomar-tts.1.gz | grep -q '^\.TH KELVOMAR-TTS 1' || fail "manual page"

# (Started and used under systemd by service_test.sh.)
systemd-analyze verify --man=no /lib/systemd/system/kelvomar-tts.service /lib/systemd/system/kelvomar-tts@.service ||
  fail "systemd-analyze verify finds fault with the units"

echo "== ONNX Runtime only in our own directory"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=/usr/lib/$multiarch
[ -f "$libdir/kelvomar-tts/libonnxruntime.so.1" ] || fail "no $libdir/kelvomar-tts/libonnxruntime.so.1"
! ls "$libdir"/libonnxruntime* 2>/dev/null || fail "ONNX Runtime in $libdir itself"
# (/lib is /usr/lib on a merged-/usr system.)
ldconfig -p | grep -Eq "libkelvomar-tts\.so\.1 .*=> (/usr)?/lib/$multiarch/libkelvomar-tts\.so\.1\$" ||
  fail "the loader's cache does not know libkelvomar-tts.so.1"

echo "== the C examples built with pkg-config"
for host in hello_voice hello_tts; do
  # shellcheck disable=SC2046 # the flags are word lists
  cc -std=c99 -Wall -Wextra -Werror "$pkg/$host.c" -o $host $(pkg-config --cflags --libs kelvomar-tts) ||
    fail "build the C example $host"
  out=$(./$host "$voice" $host.wav "Hello from C.") || fail "the C example $host"
  [ "$out" = $host.wav ] || fail "the C example $host printed '$out'"
  check_wav $host.wav
done

echo "== the pure Python package finds the installed library"
quiet python3 -m venv "$work/venv-pure"
quiet "$work/venv-pure/bin/pip" install --no-index "$(ls "$pkg"/pure/kelvomar_tts-*-none-any.whl)"
"$work/venv-pure/bin/python" - "$voice" "$libdir" <<'PY' || fail "pure Python package"
import os, sys
import kelvomar_tts
voice, libdir = sys.argv[1], sys.argv[2]
lib = kelvomar_tts.load_library()
where = kelvomar_tts.library_path()
assert os.path.realpath(where if os.path.dirname(where) else os.path.join(libdir, where)) \
    == os.path.realpath(os.path.join(libdir, "libkelvomar-tts.so.1")), where
assert lib.tts_load_model(voice.encode(), None, None) == 0
assert lib.tts_to_file(b"Hello from Python.", b"py.wav", 1.0, -1) == 0
lib.tts_cleanup()
PY
check_wav py.wav

echo "== nginx example: nginx -t leaves nothing in /tmp; two of four processes down, no request fails"
# As the README runs it: nginx's own directory as its prefix, the processes
# in the shared output directory. This root has a network of its own.
mkdir -p /srv/kelvomar-tts /srv/kelvomar-tts-nginx
cp /usr/share/doc/kelvomar-tts/examples/nginx/kelvomar-tts.conf /srv/kelvomar-tts-nginx/
ls -A /tmp >"$work/tmp-before"
quiet nginx -t -e stderr -p /srv/kelvomar-tts-nginx -c kelvomar-tts.conf
ls -A /tmp | diff -u "$work/tmp-before" - || fail "nginx -t left files in /tmp"
cd /srv/kelvomar-tts
for port in 5101 5102; do   # 5103 and 5104 are down
  kelvomar-tts serve --port $port >"$work/serve-$port.log" 2>&1 &
done
quiet nginx -e stderr -p /srv/kelvomar-tts-nginx -c kelvomar-tts.conf
python3 - <<'PY' || fail "requests through nginx"
import concurrent.futures, time, urllib.error, urllib.request

def get(url, timeout=30):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None

# Both processes answer /ping before the requests start (at most 20 s).
deadline = time.monotonic() + 20
while any(get(f"http://127.0.0.1:{p}/ping", 2) != 200 for p in (5101, 5102)):
    assert time.monotonic() < deadline, "the services did not start"
    time.sleep(0.1)
urls = [f"http://127.0.0.1:8080/tts?text=Request+{i}.&fileName=r{i}.wav" for i in range(12)]
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    codes = list(pool.map(get, urls))
assert codes == [200] * 12, codes
assert get("http://127.0.0.1:8080/shutdown") == 403
PY
for i in 0 5 11; do check_wav "r$i.wav"; done
nginx -e stderr -p /srv/kelvomar-tts-nginx -c kelvomar-tts.conf -s stop
kill %1 %2
wait || true
cd "$work"
rm -rf /srv/kelvomar-tts /srv/kelvomar-tts-nginx

echo "== purge: nothing is left behind"
quiet apt-get purge -y kelvomar-tts libkelvomar-tts-dev libkelvomar-tts1
quiet apt-get autoremove --purge -y
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/left.diff"; then
  cat "$work/left.diff" >&2
  fail "purging the package changed the file system"
fi
! ls /var/lib/dpkg/info/*kelvomar-tts* 2>/dev/null || fail "dpkg still holds files of the packages"
! ldconfig -p | grep -q kelvomar || fail "the loader's cache still knows the library"

echo "== the wheel in a fresh venv with only espeak-ng and the encoders' libraries installed"
quiet apt-get install -y --no-install-recommends libespeak-ng1 espeak-ng-data libflac12 libopusenc0 libmp3lame0
quiet python3 -m venv "$work/venv"
quiet "$work/venv/bin/pip" install --no-index "$(ls "$pkg"/wheel/kelvomar_tts-*.whl)"
# The demo voice comes from the sources (the wheel holds no voice).
env -i PATH=/usr/bin:/bin HOME=/root "$work/venv/bin/python" - "$work/venv" "$pkg/demo/demo.onnx" <<'PY' ||
import os, sys
import kelvomar_tts
venv, voice = os.path.realpath(sys.argv[1]), sys.argv[2]
lib = kelvomar_tts.load_library()
where = os.path.realpath(kelvomar_tts.library_path())
assert where.startswith(venv + os.sep), where
assert lib.tts_load_model(voice.encode(), None, None) == 0
assert lib.tts_to_file(b"Hello from the wheel.", b"wheel.wav", 1.0, -1) == 0
lib.tts_cleanup()
PY
  fail "the wheel"
check_wav wheel.wav

echo "package test passed"
