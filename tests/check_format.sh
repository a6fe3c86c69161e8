#!/usr/bin/env bash
# The C and C++ sources are kept as clang-format writes them (.clang-format at
# the root), so that a change's diff holds only what it means to change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "run: clang-format -i on the files named above" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
