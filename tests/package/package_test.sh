#!/usr/bin/env bash
# Installs the Debian packages and the wheels into a fresh Debian 12 root and
# uses them there as a user would (in_root_test.sh says what is checked).
#
#   package_test.sh DEB_DIR WHEEL PURE_WHEEL SOURCE_DIR WORK_DIR
#
# DEB_DIR holds the .deb files that scripts/build-deb.sh made. KELVOMAR_NODE
# (the node binary) and KELVOMAR_NODE_MODULES (scripts/setup.sh
# --node-modules) drive the page test against the installed service; its
# screenshot is kept in WORK_DIR/page-artifacts.
#
# WORK_DIR (inside the build directory) holds the root while the test runs;
# the root itself is made once and cached (debian_root.sh).
set -euo pipefail
deb_dir=$1 wheel=$2 pure_wheel=$3 source=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
: "${KELVOMAR_NODE:?the page test needs KELVOMAR_NODE}" "${KELVOMAR_NODE_MODULES:?and KELVOMAR_NODE_MODULES}"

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
mkdir -p "$root/root/pkg/next" "$root/root/pkg/voices"
cp "$deb_dir"/*.deb "$here/service_test.sh" "$here/doc_commands.sh" "$source/docs/serving.md" "$root/root/pkg/"
cp "$next"/*.deb "$root/root/pkg/next/"
# The page test's second voice, which the administrator adds.
"$KELVOMAR_NODE" "$source/tests/page/slow_voice.mjs" "$source" "$root/root/pkg/voices"
# The browser the page is tried in is the root's own, installed before the
# system boots so that the service test's account of the files is not
# disturbed by it.
bash "$here/debian_root.sh" run "$root" /bin/sh -c \
  'apt-get -qq install -y --no-install-recommends chromium >/tmp/chromium.log 2>&1 || { cat /tmp/chromium.log; exit 1; }'
boot_status=0
pid=$(bash "$here/debian_root.sh" boot "$root" "$work/boot.log") || boot_status=$?
if [ "$boot_status" -eq 77 ]; then
  echo "== the service under systemd: skipped (systemd cannot run as PID 1 here, see above);" \
    "its units were checked with systemd-analyze verify only"
  exit 0
fi
[ "$boot_status" -eq 0 ] || exit "$boot_status"
trap 'bash "$here/debian_root.sh" halt "$pid"; rm -rf "$root"' EXIT
in_system() { bash "$here/debian_root.sh" enter "$pid" "$@"; }
in_system /bin/bash /root/pkg/service_test.sh install

echo "== the page speaks in the root's chromium, from the installed service"
# Headless, as a unit of its own so that systemd ends it, and with the file
# system read-only but for a /tmp of its own, so that it leaves nothing for
# the service test's account of the files. As root, chromium runs only
# without its sandbox; it opens nothing but the service's page.
in_system systemd-run --quiet --unit=page-browser --property=TimeoutStopSec=10 \
  --property=ProtectSystem=strict --property=PrivateTmp=yes \
  /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir=/tmp/page-browser --remote-debugging-address=127.0.0.1 --remote-debugging-port=9222 about:blank
# The test's node is this machine's, in the root's network: it reaches only
# what listens there.
page_status=0
nsenter --target "$pid" --net -- timeout 300 env KELVOMAR_NODE_MODULES="$KELVOMAR_NODE_MODULES" \
  KELVOMAR_PAGE_SERVICE=http://127.0.0.1:5002 KELVOMAR_PAGE_BROWSER=http://127.0.0.1:9222 \
  "$KELVOMAR_NODE" "$source/tests/page/page_test.mjs" - "$source" "$work/page-tmp" "$work/page-artifacts" ||
  page_status=$?
in_system systemctl stop page-browser.service || true
if [ "$page_status" -ne 0 ]; then
  in_system journalctl --no-pager -n 30 -u page-browser.service >&2 || true
  echo "FAIL: the page did not speak in the root's chromium (status $page_status)" >&2
  exit 1
fi

in_system /bin/bash /root/pkg/service_test.sh upgrade
# Then, in the same system, every command of the page about running it.
in_system /bin/bash /root/pkg/doc_commands.sh /root/pkg/serving.md /root/pkg
