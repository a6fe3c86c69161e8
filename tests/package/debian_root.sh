#!/usr/bin/env bash
# Makes a fresh Debian 12 root in which to install our packages, the way a
# user's machine starts out: debootstrap's minimal base plus a C compiler,
# pkg-config, Python's venv and nginx (installed, not started). espeak-ng's packages, and
# the chromium the page test runs in the booted root, are downloaded into the
# root's apt cache but not installed, so installing them needs no network. The root is made once and kept as a tarball in the cache; each run
# unpacks a copy.
#
#   debian_root.sh make DEST          unpacks a fresh root into DEST (new)
#   debian_root.sh run ROOT CMD...    runs CMD as root inside ROOT, with /proc
#                                     and /dev mounted for the command alone
#   debian_root.sh check              exit 0 if roots can be run here; else
#                                     say why and exit 1
#   debian_root.sh boot ROOT LOG      starts systemd as PID 1 of ROOT, in
#                                     namespaces of its own (mount, PID,
#                                     network with only loopback, UTS,
#                                     cgroup), in the background; prints its
#                                     PID once the system is up. Exit 77 with
#                                     the reason when systemd cannot run here.
#   debian_root.sh enter PID CMD...   runs CMD inside that system
#   debian_root.sh halt PID           ends that system and all in it
#
# The cache is $KELVOMAR_CACHE, else $XDG_CACHE_HOME/kelvomar-tts, else
# ~/.cache/kelvomar-tts. The mirror is the one this machine's apt uses.
set -euo pipefail

suite=bookworm
base_packages="build-essential pkg-config python3-venv nginx systemd curl"
cached_packages="libespeak-ng1 espeak-ng-data libflac12 libopusenc0 libmp3lame0 adduser haproxy chromium"
cache="${KELVOMAR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvomar-tts}"
# A change of recipe makes a new tarball rather than reusing an old one.
recipe=$(printf '%s\n' "$suite" "$base_packages" "$cached_packages" 3 | sha256sum | cut -c1-12)
tarball=$cache/debian12-root-$recipe.tar
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The first Debian mirror for the suite in this machine's apt sources (both
# the one-line and the deb822 format), else deb.debian.org.
apt_mirror() {
  /usr/bin/python3 - "$suite" <<'PY'
import glob, sys
suite = sys.argv[1]
found = None
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if words[:1] == ["deb"]:
            words = [w for w in words[1:] if not w.startswith("[")]
            if len(words) >= 3 and words[1] == suite and "main" in words[2:]:
                found = found or words[0]
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if ":" in line and not line.startswith(("#", " ")):
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.split()
        if ("deb" in fields.get("types", []) and suite in fields.get("suites", [])
                and "main" in fields.get("components", []) and fields.get("uris")
                and fields.get("enabled", ["yes"]) != ["no"]):
            found = found or fields["uris"][0]
print(found or "http://deb.debian.org/debian")
PY
}

# Runs a command in the root with /proc and /dev mounted, in mount and
# process namespaces of its own: the mounts and every process started inside
# end with the command, whatever happens. NET=host keeps this machine's
# network (to fetch packages); otherwise the command gets a network of its
# own with only a loopback interface, so what it serves on its ports never
# meets anything else on this machine.
in_root() {
  local root=$1 net_flags=(--net)
  shift
  if [ "${NET:-}" = host ]; then
    net_flags=()
    cp /etc/resolv.conf "$root/etc/resolv.conf"
  fi
  unshare --mount --pid --fork "${net_flags[@]}" -- /bin/sh -c '
    net=$1 root=$2; shift 2
    { [ "$net" = host ] || ip link set lo up; } &&
      mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' sh "${NET:-}" "$root" "$@"
}

# Whether in_root's namespaces and mounts can be made here: a container
# without mount namespaces (or without the right to mount) cannot run a root.
check_namespaces() {
  local dir out
  dir=$(mktemp -d)
  if ! out=$(unshare --mount --pid --fork --net -- /bin/sh -c \
    'ip link set lo up && mount -t proc proc "$1"' sh "$dir" 2>&1); then
    rmdir "$dir"
    echo "debian_root.sh: cannot run a Debian root on this machine:" \
         "'unshare --mount --pid --fork --net' with a mount failed (${out:-no message})." \
         "Run as root where mount namespaces are allowed (a container needs them granted)." >&2
    return 1
  fi
  rmdir "$dir"
}

make_tarball() {
  local work root mirror
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/debian-root.XXXXXX")
  # shellcheck disable=SC2064 # expand now: the trap must remove this directory
  trap "rm -rf '$work'" EXIT
  root=$work/root
  mirror=$(apt_mirror)
  echo "debian_root.sh: debootstrap $suite from $mirror (once; cached in $tarball)" >&2
  # The keyring named, so that an unsigned or forged archive is refused
  # rather than installed with a warning.
  debootstrap --variant=minbase --keyring="$keyring" "$suite" "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    exit 1
  }
  # Packages install without starting their services.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  # shellcheck disable=SC2086 # package lists
  NET=host in_root "$root" /bin/sh -c "apt-get -qq update &&
    apt-get -qq install -y --no-install-recommends $base_packages >/dev/null &&
    apt-get clean &&
    apt-get -qq install -y --no-install-recommends --download-only $cached_packages >/dev/null"
  rm -f "$root/etc/resolv.conf"
  tar -C "$root" -cf "$work/root.tar" .
  mv "$work/root.tar" "$tarball"
  # Roots of earlier recipes are of no further use (each is some 600 MB).
  find "$cache" -maxdepth 1 -name 'debian12-root-*.tar' ! -name "${tarball##*/}" -delete
  rm -rf "$work"
  trap - EXIT
}

# systemd as PID 1 of the root, as a container manager would start it: the
# root a mount point of its own, /proc, a read-only /sys, a cgroup2 tree of
# its own (the cgroup namespace makes the one it starts in its root), /dev
# with the few nodes a system needs, and an empty /run.
boot() {
  local root=$1 log=$2 outer pid="" state="" i
  # Packages start their services, as on a real machine.
  rm -f "$root/usr/sbin/policy-rc.d"
  setsid unshare --mount --pid --fork --net --uts --cgroup -- /bin/sh -c '
    root=$1
    mount --make-rprivate / && mount --bind "$root" "$root" &&
      mount -t proc proc "$root/proc" && mount -t sysfs -o ro sysfs "$root/sys" &&
      mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup" &&
      mount -t tmpfs -o mode=755 tmpfs "$root/dev" && mkdir "$root/dev/pts" "$root/dev/shm" &&
      mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" &&
      ln -s pts/ptmx "$root/dev/ptmx" &&
      mount -t tmpfs -o mode=755 tmpfs "$root/run" || exit 1
    for node in null zero full random urandom tty; do
      touch "$root/dev/$node" && mount --bind "/dev/$node" "$root/dev/$node" || exit 1
    done
    exec chroot "$root" /usr/bin/env -i container=kelvomar-test LANG=C.UTF-8 \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin /lib/systemd/systemd' sh "$root" </dev/null >"$log" 2>&1 &
  outer=$!
  # At most 60 s for the system to come up.
  for i in $(seq 600); do
    [ -n "$pid" ] || pid=$(pgrep -P "$outer" || true)
    if [ -n "$pid" ]; then
      state=$(enter "$pid" systemctl is-system-running 2>/dev/null || true)
      case $state in running | degraded) break ;; esac
    fi
    kill -0 "$outer" 2>/dev/null || break
    sleep 0.1
  done
  case $state in
    running | degraded) echo "$pid" ;;
    *)
      kill -KILL "$outer" 2>/dev/null || true
      echo "debian_root.sh: systemd did not come up as PID 1 here (state '${state:-none}'):" >&2
      tail -n 5 "$log" >&2
      exit 77
      ;;
  esac
}

enter() {
  local pid=$1
  shift
  nsenter --target "$pid" --mount --pid --net --uts --cgroup --root --wd -- \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= "$@"
}

case "${1:-}" in
  boot)
    [ $# -eq 3 ] || { echo "usage: debian_root.sh boot ROOT LOG" >&2; exit 2; }
    boot "$2" "$3"
    ;;
  enter)
    [ $# -ge 3 ] || { echo "usage: debian_root.sh enter PID CMD..." >&2; exit 2; }
    shift
    enter "$@"
    ;;
  halt)
    [ $# -eq 2 ] || { echo "usage: debian_root.sh halt PID" >&2; exit 2; }
    # PID 1 of a PID namespace takes every process in it along.
    kill -KILL "$2" 2>/dev/null || true
    ;;
  make)
    [ $# -eq 2 ] || { echo "usage: debian_root.sh make DEST" >&2; exit 2; }
    dest=$2
    [ ! -e "$dest" ] || { echo "debian_root.sh: $dest exists" >&2; exit 2; }
    mkdir -p "$cache"
    # One maker at a time; a second waits and then finds the tarball made.
    exec 9>"$cache/debian12-root.lock"
    flock 9
    [ -f "$tarball" ] || make_tarball
    exec 9>&-
    mkdir -p "$dest"
    tar -C "$dest" -xf "$tarball"
    ;;
  run)
    [ $# -ge 3 ] || { echo "usage: debian_root.sh run ROOT CMD..." >&2; exit 2; }
    shift
    in_root "$@"
    ;;
  check)
    check_namespaces
    ;;
  *)
    echo "usage: debian_root.sh make DEST | run ROOT CMD... | check | boot ROOT LOG | enter PID CMD... | halt PID" >&2
    exit 2
    ;;
esac
