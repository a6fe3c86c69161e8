#!/usr/bin/python3
"""Lays out the files of installed Debian packages, and of every package they
depend on, under a root: what a machine with only those packages would have.

    debian_root.py ROOT ARCH PACKAGE...

Packages are taken from this machine's dpkg database (foreign architectures
through multiarch, e.g. libespeak-ng1:arm64). Of alternatives ("a | b") the
first installed one is taken. Documentation is left out. The root is laid
out with merged /usr, as Debian 12 is.
"""

import os
import re
import shutil
import subprocess
import sys

SKIP = ("/usr/share/doc/", "/usr/share/man/", "/usr/share/locale/", "/usr/share/lintian/")


def query(package, fmt):
    r = subprocess.run(["dpkg-query", "-W", "-f=" + fmt, package], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def installed(name, arch):
    """The installed package a dependency name means, or None."""
    for candidate in (name if ":" in name else f"{name}:{arch}", name):
        status = query(candidate, "${Status}")
        if status and status.endswith(" installed"):
            return candidate
    return None


def dependencies(package):
    fields = query(package, "${Pre-Depends}, ${Depends}") or ""
    for group in fields.split(","):
        names = [re.sub(r"\(.*?\)", "", alt).strip() for alt in group.split("|")]
        names = [n.removesuffix(":any") for n in names if n]
        if names:
            yield names


def closure(packages, arch):
    found, queue = [], list(packages)
    while queue:
        names = queue.pop()
        names = names if isinstance(names, list) else [names]
        package = next((p for p in (installed(n, arch) for n in names) if p), None)
        if package is None:
            sys.exit(f"debian_root.py: none of {' | '.join(names)} is installed")
        if package in found:
            continue
        found.append(package)
        queue.extend(dependencies(package))
    return sorted(found)


def copy_files(package, root):
    listing = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True,
                             check=True).stdout
    for path in listing.splitlines():
        if path.startswith(SKIP) or not os.path.lexists(path) or \
                (os.path.isdir(path) and not os.path.islink(path)):
            continue
        dest = root + path
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        if not os.path.lexists(dest):
            shutil.copy2(path, dest, follow_symlinks=False)


def main():
    root, arch, packages = sys.argv[1], sys.argv[2], sys.argv[3:]
    for top in ("bin", "lib", "sbin"):
        os.makedirs(os.path.join(root, "usr", top), exist_ok=True)
        if not os.path.lexists(os.path.join(root, top)):
            os.symlink("usr/" + top, os.path.join(root, top))
    chosen = closure(packages, arch)
    for package in chosen:
        copy_files(package, root)
    print(" ".join(chosen))


if __name__ == "__main__":
    main()
