#!/usr/bin/env bash
# Installs the Debian packages and the wheels into a fresh Debian 12 root and
# uses them there as a user would (in_root_test.sh says what is checked).
#
#   package_test.sh DEB_DIR WHEEL PURE_WHEEL SOURCE_DIR WORK_DIR
#
# DEB_DIR holds the .deb files that scripts/build-deb.sh made.
#
# WORK_DIR (inside the build directory) holds the root while the test runs;
# the root itself is made once and cached (debian_root.sh).
set -euo pipefail
deb_dir=$1 wheel=$2 pure_wheel=$3 source=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)

root=$work/root
rm -rf "$root"
mkdir -p "$work"
trap 'rm -rf "$root"' EXIT
bash "$here/debian_root.sh" make "$root"

# Nothing packaged may refer to the machine it was built on.
contents=$work/contents
rm -rf "$contents"
mkdir -p "$contents/deb" "$contents/wheel"
for deb in "$deb_dir"/*.deb; do dpkg-deb -x "$deb" "$contents/deb"; done
/usr/bin/python3 -m zipfile -e "$wheel" "$contents/wheel"
if grep -rl -F -e "$source" -e "$deb_dir" -e "$(dirname "$wheel")" "$contents"; then
  echo "FAIL: packaged files name the source or build tree ($source)" >&2
  exit 1
fi
# The wheel's platform tag names a glibc at least as new as every symbol
# version its libraries need (pip checks the tag, not the libraries).
need=$(find "$contents/wheel" -name '*.so*' -type f -exec objdump -T {} + |
  grep -o 'GLIBC_2\.[0-9]*' | sort -V | tail -n 1)
tag=$(basename "$wheel" .whl | sed -n 's/.*-py3-none-manylinux_2_\([0-9]*\)_[a-z0-9_]*$/\1/p')
if [ -z "$tag" ] || [ "$tag" -lt "${need#GLIBC_2.}" ]; then
  echo "FAIL: $(basename "$wheel") is not tagged manylinux_2_N with N >= ${need#GLIBC_2.}" >&2
  exit 1
fi
rm -rf "$contents"

pkg=$root/tmp/pkg
mkdir -p "$pkg/wheel" "$pkg/pure" "$pkg/demo"
cp "$deb_dir"/*.deb "$pkg/"
cp "$wheel" "$pkg/wheel/"
cp "$pure_wheel" "$pkg/pure/"
cp "$source/tests/install/host/hello_tts.c" "$source/tests/install/host/hello_voice.c" "$here/in_root_test.sh" \
  "$pkg/"
cp "$source/voices/demo/demo.onnx" "$source/voices/demo/demo.onnx.json" "$pkg/demo/"
bash "$here/debian_root.sh" run "$root" /bin/bash /tmp/pkg/in_root_test.sh

# The service under systemd, in a second fresh root booted with systemd as
# its PID 1. The upgrade installs the same packages as the next revision.
next=$work/next
rm -rf "$next" "$root"
mkdir -p "$next"
for deb in "$deb_dir"/*.deb; do
  unpacked=$next/unpacked
  rm -rf "$unpacked"
  dpkg-deb -R "$deb" "$unpacked"
  version=$(dpkg-deb -f "$deb" Version)
  upgraded="${version%-*}-$((${version##*-} + 1))"
  # Its own version, and the others' in its dependencies.
  sed -i "s/(= $version)/(= $upgraded)/g; s/^Version: .*/Version: $upgraded/" "$unpacked/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$unpacked" "$next/" >/dev/null
done
rm -rf "$next/unpacked"
bash "$here/debian_root.sh" make "$root"
# Not in /tmp, which the system empties as it boots.
mkdir -p "$root/root/pkg/next"
cp "$deb_dir"/*.deb "$here/service_test.sh" "$here/doc_commands.sh" "$source/docs/serving.md" "$root/root/pkg/"
cp "$next"/*.deb "$root/root/pkg/next/"
boot_status=0
pid=$(bash "$here/debian_root.sh" boot "$root" "$work/boot.log") || boot_status=$?
if [ "$boot_status" -eq 77 ]; then
  echo "== the service under systemd: skipped (systemd cannot run as PID 1 here, see above);" \
    "its units were checked with systemd-analyze verify only"
  exit 0
fi
[ "$boot_status" -eq 0 ] || exit "$boot_status"
trap 'bash "$here/debian_root.sh" halt "$pid"; rm -rf "$root"' EXIT
bash "$here/debian_root.sh" enter "$pid" /bin/bash /root/pkg/service_test.sh
# Then, in the same system, every command of the page about running it.
bash "$here/debian_root.sh" enter "$pid" /bin/bash /root/pkg/doc_commands.sh /root/pkg/serving.md /root/pkg
