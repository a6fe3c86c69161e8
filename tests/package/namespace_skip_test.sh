#!/usr/bin/env bash
# The package stage where a Debian root cannot run (a container without mount
# namespaces) is skipped with the reason, before anything is built, instead of
# failing after the build. The refusal comes from a fake unshare that fails as
# the real one does there.
#
#   namespace_skip_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/fakes"
refusal="unshare: cannot change root filesystem propagation: Permission denied"
printf '#!/bin/sh\necho "%s" >&2\nexit 1\n' "$refusal" >"$work/fakes/unshare"
# As another user the script asks sudo, which would not look at this PATH.
printf '#!/bin/sh\nexec "$@"\n' >"$work/fakes/sudo"
chmod +x "$work/fakes/unshare" "$work/fakes/sudo"

status=0
PATH="$work/fakes:$PATH" BUILD_DIR="$work/build" \
  bash "$source/scripts/test-package.sh" >"$work/out" 2>"$work/err" || status=$?
fail() {
  echo "FAIL: $*" >&2
  cat "$work/err" >&2
  exit 1
}
[ "$status" -eq 77 ] || fail "exit status $status, not 77 (skipped)"
grep -qF "$refusal" "$work/err" || fail "unshare's own error is not shown"
grep -qF "== package: SKIPPED" "$work/err" || fail "no line says the stage is skipped"
[ ! -e "$work/build-deb" ] || fail "the package was built before the check"
[ ! -s "$work/out" ] || fail "printed on standard output: $(cat "$work/out")"
rm -rf "$work"
echo "ok: skipped with the reason"
