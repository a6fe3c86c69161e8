#!/bin/bash
# Runs inside a fresh Debian 12 root booted with systemd as PID 1 (see
# package_test.sh), as an administrator would use the service, with the
# packages in /root/pkg (this version) and /root/pkg/next (the same built as
# the next revision). In two parts, between which package_test.sh has the
# page speak in this system's chromium:
#
#   service_test.sh install
#   1. installing them creates the user kelvomar-tts and enables and starts
#      kelvomar-tts.service; /health answers 200 as soon as the start
#      returned (the unit waits for serve's READY=1), /tts writes only into
#      the service's working directory (not /etc, not /root, not the real
#      /tmp)
#   2. systemctl reload (SIGHUP) keeps the same process serving
#   3. the administrator's own voice (/root/pkg/voices/slow.onnx) is served
#      after a restart
#   4. the watchdog: an idle service's pings keep it, one stopped with
#      SIGSTOP is killed and started again
#
#   service_test.sh upgrade
#   5. a second instance, kelvomar-tts@b with the administrator's
#      serve-b.conf, serves on its own port
#   6. an upgrade keeps the administrator's change to serve.conf and restarts
#      both with the new binary
#   7. removal stops both; purge leaves nothing but what the administrator
#      made (serve-b.conf, the voice), and no user; not even the instance's
#      enablement
set -euo pipefail
pkg=/root/pkg
work=/tmp/work-service
own_voices=/var/lib/kelvomar-tts/voices
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  journalctl --no-pager -n 30 -u 'kelvomar-tts*' >&2 || true
  exit 1
}

quiet() {
  "$@" >"$work/cmd.log" 2>&1 || { cat "$work/cmd.log" >&2; fail "$*"; }
}

# Every file and directory but the scratch places and what apt and dpkg keep
# about themselves.
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp -o -path /root \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) -prune \
    -o -print | LC_ALL=C sort
}

# The HTTP status of a GET (000 when nothing answers).
status() { curl -s -o /dev/null -w '%{http_code}' --max-time 30 "$1" || true; }

# URL answers 200 now: a start, restart or reload has returned, and a unit
# of Type=notify is active only once serve said it answers.
ok_now() {
  local code
  code=$(status "$1")
  [ "$code" = 200 ] || fail "$1 answers $code, not 200, right after the unit started"
}

main_pid() { systemctl show -p MainPID --value "$1"; }

# The main process runs the installed binary, not one an upgrade replaced
# (the same file, not merely the same name: dpkg puts a new file in place).
check_current_binary() {
  [ "/proc/$(main_pid "$1")/exe" -ef /usr/bin/kelvomar-tts ] || fail "$1 does not run /usr/bin/kelvomar-tts as installed"
}

install() {
  # Where the machine cannot make device nodes (a container without the right
  # to), PrivateDevices= fails every unit that asks for it; the units are then
  # run without it, and the test says so.
  printf '[Service]\nType=oneshot\nExecStart=/bin/true\nPrivateDevices=yes\n' \
    >/etc/systemd/system/kelvomar-probe.service
  systemctl daemon-reload
  if ! systemctl start kelvomar-probe.service 2>/dev/null; then
    echo "note: this machine cannot give a unit private devices; the units run without PrivateDevices= here"
    for unit in kelvomar-tts.service kelvomar-tts@.service; do
      mkdir -p "/etc/systemd/system/$unit.d"
      printf '[Service]\nPrivateDevices=no\n' >"/etc/systemd/system/$unit.d/no-private-devices.conf"
    done
  fi
  rm /etc/systemd/system/kelvomar-probe.service
  systemctl daemon-reload
  systemctl reset-failed
  snapshot >"$work/before"

  echo "== install: the service is enabled, started and healthy"
  quiet apt-get install -y --no-install-recommends "$pkg"/*.deb
  getent passwd kelvomar-tts >/dev/null || fail "no user kelvomar-tts"
  [ "$(systemctl is-enabled kelvomar-tts.service)" = enabled ] || fail "the service is not enabled"
  [ "$(systemctl is-active kelvomar-tts.service)" = active ] || fail "the service is not active after the install"
  ok_now http://127.0.0.1:5002/health
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$(main_pid kelvomar-tts.service)/status")
  [ "$uid" = "$(id -u kelvomar-tts)" ] || fail "the service runs as uid $uid"
  check_current_binary kelvomar-tts.service
  systemd-analyze verify --man=no /lib/systemd/system/kelvomar-tts.service /lib/systemd/system/kelvomar-tts@.service ||
    fail "systemd-analyze verify finds fault with the units"

  echo "== /tts writes into the working directory and nowhere else"
  out=/var/lib/kelvomar-tts/output
  [ "$(status 'http://127.0.0.1:5002/tts?text=Hello.&fileName=hello.wav')" = 200 ] || fail "/tts"
  [ -s $out/hello.wav ] || fail "/tts wrote no $out/hello.wav"
  [ "$(stat -c %U $out/hello.wav)" = kelvomar-tts ] || fail "hello.wav is not the service's"
  # The path comes from the peer: the sandbox keeps the service's writes in
  # its own directory whatever the path says (the real /tmp included: the
  # service's /tmp is its own).
  for target in /etc/kelvomar-tts/x.wav /root/x.wav /usr/share/kelvomar-tts/x.wav \
    /var/lib/kelvomar-tts/voices/x.wav /tmp/x.wav; do
    code=$(status "http://127.0.0.1:5002/tts?text=Hi.&fileName=$target")
    [ ! -e "$target" ] || fail "/tts wrote $target (status $code)"
  done

  echo "== reload (SIGHUP) keeps the same process serving"
  before=$(main_pid kelvomar-tts.service)
  systemctl reload kelvomar-tts.service || fail "systemctl reload"
  sleep 1
  [ "$(systemctl is-active kelvomar-tts.service)" = active ] || fail "reload stopped the service"
  [ "$(main_pid kelvomar-tts.service)" = "$before" ] || fail "reload replaced the process"
  ok_now http://127.0.0.1:5002/health

  echo "== the administrator's own voice is served after a restart"
  cp "$pkg"/voices/slow.onnx "$pkg"/voices/slow.onnx.json "$own_voices/"
  systemctl restart kelvomar-tts.service || fail "systemctl restart"
  ok_now http://127.0.0.1:5002/health
  curl -fsS --max-time 30 http://127.0.0.1:5002/voices | grep -q '"slow"' || fail "/voices does not list slow"

  echo "== the watchdog keeps a serving service, and restarts a stopped one"
  # A short timeout for the test (the unit's own is 30 s).
  local unit=kelvomar-tts.service drop_in=/etc/systemd/system/kelvomar-tts.service.d/watchdog-test.conf
  mkdir -p "${drop_in%/*}"
  printf '[Service]\nWatchdogSec=3\n' >"$drop_in"
  systemctl daemon-reload
  systemctl restart $unit || fail "systemctl restart"
  [ "$(systemctl show -p WatchdogUSec --value $unit)" = 3s ] || fail "the drop-in's WatchdogSec= is not in force"
  ok_now http://127.0.0.1:5002/health
  serving=$(main_pid $unit)
  pinged=$(systemctl show -p WatchdogTimestampMonotonic --value $unit)
  sleep 7 # more than two timeouts, without a request
  [ "$(main_pid $unit)" = "$serving" ] || fail "the watchdog killed a service that serves"
  [ "$(systemctl show -p WatchdogTimestampMonotonic --value $unit)" -gt "$pinged" ] ||
    fail "systemd saw no ping from an idle service"
  restarts=$(systemctl show -p NRestarts --value $unit)
  kill -STOP "$serving"
  # The timeout, SIGABRT, RestartSec= and the start: seconds, 60 at most.
  local i now=$serving
  for i in $(seq 600); do
    now=$(main_pid $unit)
    [ "$now" != 0 ] && [ "$now" != "$serving" ] && [ "$(systemctl is-active $unit)" = active ] && break
    sleep 0.1
  done
  [ "$now" != "$serving" ] && [ "$now" != 0 ] || fail "the stopped service was not restarted within 60 s"
  [ "$(systemctl show -p NRestarts --value $unit)" = $((restarts + 1)) ] || fail "no restart counted"
  journalctl -u $unit --no-pager | grep -q 'Watchdog timeout' || fail "the journal shows no watchdog timeout"
  ok_now http://127.0.0.1:5002/health
  rm "$drop_in"
  systemctl daemon-reload
  systemctl restart $unit || fail "systemctl restart"
  ok_now http://127.0.0.1:5002/health
}

upgrade() {
  echo "== a second instance on its own port"
  sed 's/^#port = .*/port = 5004/' /etc/kelvomar-tts/serve.conf >/etc/kelvomar-tts/serve-b.conf
  grep -q '^port = 5004$' /etc/kelvomar-tts/serve-b.conf || fail "serve.conf has no '#port = ' line"
  systemctl enable --now kelvomar-tts@b.service 2>/dev/null || fail "start kelvomar-tts@b"
  ok_now http://127.0.0.1:5004/health

  echo "== upgrade: the administrator's serve.conf is kept, both restart with the new binary"
  sed -i 's/^#port = .*/port = 5003/' /etc/kelvomar-tts/serve.conf
  first=$(main_pid kelvomar-tts.service) second=$(main_pid kelvomar-tts@b.service)
  quiet apt-get install -y --no-install-recommends "$pkg"/next/*.deb
  [ "$(dpkg-query -W -f '${Version}' kelvomar-tts)" = "$(dpkg-deb -f "$pkg"/next/kelvomar-tts_*.deb Version)" ] ||
    fail "the upgrade did not install"
  grep -q '^port = 5003$' /etc/kelvomar-tts/serve.conf || fail "the upgrade replaced the administrator's serve.conf"
  ok_now http://127.0.0.1:5003/health
  ok_now http://127.0.0.1:5004/health
  [ "$(main_pid kelvomar-tts.service)" != "$first" ] || fail "the upgrade did not restart the service"
  [ "$(main_pid kelvomar-tts@b.service)" != "$second" ] || fail "the upgrade did not restart kelvomar-tts@b"
  check_current_binary kelvomar-tts.service
  check_current_binary kelvomar-tts@b.service

  echo "== removal stops both; purge leaves only what the administrator made"
  quiet apt-get remove -y kelvomar-tts
  for unit in kelvomar-tts.service kelvomar-tts@b.service; do
    [ "$(systemctl is-active $unit)" != active ] || fail "$unit still runs after removal"
  done
  for port in 5003 5004; do
    [ "$(status http://127.0.0.1:$port/health)" = 000 ] || fail "something still answers on $port"
  done
  quiet apt-get purge -y kelvomar-tts libkelvomar-tts-dev libkelvomar-tts1
  quiet apt-get autoremove --purge -y
  ! getent passwd kelvomar-tts >/dev/null || fail "the user kelvomar-tts is left"
  ! getent group kelvomar-tts >/dev/null || fail "the group kelvomar-tts is left"
  # The administrator's instance configuration and voice stay, and their directories.
  snapshot >"$work/after"
  printf '%s\n' /etc/kelvomar-tts /etc/kelvomar-tts/serve-b.conf /var/lib/kelvomar-tts "$own_voices" \
    "$own_voices/slow.onnx" "$own_voices/slow.onnx.json" | LC_ALL=C sort -u - "$work/before" |
    diff -u - "$work/after" >"$work/left.diff" || {
    cat "$work/left.diff" >&2
    fail "purging left more than the administrator's files, or removed some"
  }

  echo "service test passed"
}

case "${1:-}" in
  install) install ;;
  upgrade) upgrade ;;
  *) echo "usage: service_test.sh install | upgrade" >&2; exit 2 ;;
esac
