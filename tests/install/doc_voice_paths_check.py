"""Checks that every voice the documentation names by a relative path (a
`--model PATH` of the command-line tool, a `Voice("PATH")` of the Python
binding) is a file in the source tree, where the examples run from. Absolute
paths and upper-case placeholders (PATH, VOICE) stand for the reader's own.

    doc_voice_paths_check.py SOURCE_DIR"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", root / "python/README.md", *sorted((root / "docs").glob("*.md"))]
pattern = re.compile(r"""--model[ =]([^\s`)"']+)|Voice\(\s*["']([^"']+)["']""")

checked, missing = 0, []
for page in pages:
    if not page.exists():
        continue
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        for match in pattern.finditer(line):
            path = match.group(1) or match.group(2)
            if path.startswith("/") or path.isupper() or "$" in path:
                continue
            checked += 1
            if not (root / path).is_file():
                missing.append(f"{page.relative_to(root)}:{number}: {path}")
if missing:
    sys.exit("voices named in the documentation that are not in the source tree:\n  "
             + "\n  ".join(missing))
if checked == 0:
    sys.exit("no relative voice path found in the documentation; has the pattern gone stale?")
print(f"{checked} voice paths in the documentation exist")
