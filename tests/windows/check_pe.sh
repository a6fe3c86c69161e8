#!/usr/bin/env bash
# Checks the Windows outputs with objdump -p:
#   check_pe.sh OBJDUMP EXPORTS_LIST kelvomar-tts.dll [kelvomar-tts.exe ...]
# The DLL exports exactly the seven tts_ functions and the native interface
# (kelvomar.h) under their plain names
# (and kelvomar-tts.def beside it lists them), and no output imports anything
# but Windows' own DLLs, onnxruntime.dll and (for a host) kelvomar-tts.dll:
# the GCC, C++ and thread runtimes are linked in.
set -euo pipefail
objdump="$1"
exports="$2"
dll="$3"
shift 3

expected=$(sort "$exports")
actual=$("$objdump" -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[ *[0-9]+\]/ {print $NF; next} t {t = 0}' |
  sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $dll differ from the public API:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, as expected"

# The .def file shipped beside the DLL for MSVC hosts names the same functions.
def="${dll%.dll}.def"
listed=$(awk '/^EXPORTS/ {t = 1; next} t && NF {print $1}' "$def" | sort)
if [ "$listed" != "$expected" ]; then
  echo "$def does not list the exports:" >&2
  diff <(echo "$expected") <(echo "$listed") >&2 || true
  exit 1
fi

status=0
for file in "$dll" "$@"; do
  imports=$("$objdump" -p "$file" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  for name in $imports; do
    case "$name" in
      kernel32.dll | msvcrt.dll | ws2_32.dll | user32.dll | advapi32.dll | onnxruntime.dll | kelvomar-tts.dll) ;;
      *)
        echo "$(basename "$file") needs $name, which a bare Windows machine lacks" >&2
        status=1
        ;;
    esac
  done
  echo "$(basename "$file") imports: $(echo $imports)"
done
exit $status
