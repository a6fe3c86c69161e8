#!/bin/bash
# Runs every ```sh block of a page of the docs, in order, as one script: as
# root in the booted Debian root of package_test.sh, from the directory that
# holds the packages. `sudo` is the command itself there (root needs none,
# and minimal Debian has no sudo). The first command that fails fails it.
#
#   doc_commands.sh PAGE.md PACKAGE_DIR
set -euo pipefail
page=$1 dir=$2
script=$(mktemp)
trap 'rm -f "$script"' EXIT
{
  echo 'set -euo pipefail -x'
  echo 'sudo() { "$@"; }'
  awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$page"
} >"$script"
[ "$(grep -c . "$script")" -gt 2 ] || { echo "FAIL: $page has no sh blocks" >&2; exit 1; }
cd "$dir"
bash "$script" || { echo "FAIL: a command of $page failed (the last one shown above)" >&2; exit 1; }
echo "every command of $page ran"
