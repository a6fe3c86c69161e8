#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of the build tree's own:
#   wine-run.sh PREFIX PROGRAM.exe ARGS...
# The prefix is created on first use (non-interactively; once, even when
# CTest starts many programs at the same time). The exit status is the
# program's. Without a program, only the prefix is made ready.
set -euo pipefail
prefix="$1"
shift

wine="${KELVOMAR_WINE:-}"
if [ -z "$wine" ]; then
  for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then wine="$candidate"; break; fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: wine64 not found (scripts/setup.sh --windows installs it)" >&2
  exit 127
fi

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, and no crash dialog.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=;${WINEDLLOVERRIDES:-}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/.kelvomar-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.kelvomar-ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1 || true
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 || true
      touch "$prefix/.kelvomar-ready"
    fi
  ) 9>"$prefix.lock"
fi

[ "$#" -gt 0 ] || exit 0
exec "$wine" "$@"
