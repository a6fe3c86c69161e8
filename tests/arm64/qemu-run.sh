#!/usr/bin/env bash
# Runs an aarch64 program on this machine under qemu-aarch64:
#   qemu-run.sh PROGRAM ARGS...   the exit status is the program's
#   qemu-run.sh --check           exit 0 if programs can run; else say why and
#                                 exit 1 (no namespace) or 127 (no qemu)
#
# ONNX Runtime describes the CPU when it is loaded; under qemu-user it reads
# the host's x86 /proc/cpuinfo and crashes. The program therefore runs in a
# mount namespace of its own with an Arm cpuinfo (beside this script) bound
# over /proc/cpuinfo. As root the namespace is a plain one; otherwise it comes
# with a user namespace, where the kernel allows those.
#
# KELVOMAR_QEMU: the qemu program, default qemu-aarch64.
# KELVOMAR_QEMU_ROOT: qemu's library root (-L), default /. qemu falls back to
#   the host's own files for what the root lacks, so
# KELVOMAR_QEMU_HIDE: directories (separated by spaces) that the program must
#   not see, each covered by an empty file system in its namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${KELVOMAR_QEMU_IN_NAMESPACE:-}" = 1 ]; then
  unset KELVOMAR_QEMU_IN_NAMESPACE
  mount --bind "$here/cpuinfo" /proc/cpuinfo
  for dir in ${KELVOMAR_QEMU_HIDE:-}; do
    [ ! -d "$dir" ] || mount -t tmpfs -o ro,size=4k kelvomar-hidden "$dir"
  done
  unset KELVOMAR_QEMU_HIDE
  if [ "${1:-}" = --check ]; then
    grep -q '^CPU architecture: 8' /proc/cpuinfo
    exit
  fi
  exec "${KELVOMAR_QEMU:-qemu-aarch64}" -L "${KELVOMAR_QEMU_ROOT:-/}" "$@"
fi

[ "$#" -gt 0 ] || { echo "usage: qemu-run.sh PROGRAM ARGS... | --check" >&2; exit 2; }
if ! command -v "${KELVOMAR_QEMU:-qemu-aarch64}" >/dev/null 2>&1; then
  echo "qemu-run.sh: ${KELVOMAR_QEMU:-qemu-aarch64} not found (scripts/setup.sh --arm64 installs qemu-user)" >&2
  exit 127
fi
unshare_args=(-m)
[ "$(id -u)" -eq 0 ] || unshare_args+=(-r)
if [ "$1" = --check ]; then
  if ! out=$(KELVOMAR_QEMU_IN_NAMESPACE=1 unshare "${unshare_args[@]}" "$0" --check 2>&1); then
    echo "qemu-run.sh: cannot give emulated programs an Arm /proc/cpuinfo:" \
         "'unshare ${unshare_args[*]}' with a bind mount failed (${out:-no message})." \
         "Run as root, or where unprivileged user namespaces are allowed." >&2
    exit 1
  fi
  exit 0
fi
KELVOMAR_QEMU_IN_NAMESPACE=1 exec unshare "${unshare_args[@]}" "$0" "$@"
