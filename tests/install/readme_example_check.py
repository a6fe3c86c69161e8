"""Checks that a page (README.md, docs/c-api.md) carries a host of
tests/install/host/ verbatim as a C example, so the example in the guide is
the one the install test builds and runs."""
import sys

readme_path, source_path = sys.argv[1], sys.argv[2]
readme = open(readme_path, encoding="utf-8").read()
source = open(source_path, encoding="utf-8").read()

blocks = []
lines = readme.splitlines(keepends=True)
i = 0
while i < len(lines):
    if lines[i].startswith("```c"):
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        blocks.append("".join(lines[i + 1 : j]))
        i = j
    i += 1

if source not in blocks:
    sys.exit(f"{readme_path}: no ```c block equals {source_path} "
             f"({len(blocks)} C blocks found); copy the file into the page")
print(f"README C example matches {source_path}")
