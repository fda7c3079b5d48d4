#!/usr/bin/env python3
"""The folders' includes go one way only, from the front ends down to
common/: a folder includes its own files and those of lower floors, never
one of its own floor or above (so no circle can form). Tests, benchmarks and
tools may include anything.

    layout_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Lowest first; folders on one floor are siblings and include none of each other.
FLOORS = [
    {"common"},
    {"geodesy", "parallel"},
    {"conversion", "output"},
    {"shapefile", "formats", "points"},
    {"server", "library"},
    {"cli", "shell"},
]
FLOOR_OF = {folder: n for n, floor in enumerate(FLOORS) for folder in floor}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.MULTILINE)


def violations(root):
    """Lines "file includes folder/", for every include that goes sideways or up."""
    found = []
    for folder, floor in FLOOR_OF.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if included != folder and (included not in FLOOR_OF or FLOOR_OF[included] >= floor):
                    found.append(f"{path.relative_to(root)} includes {included}/")
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    missing = [folder for folder in FLOOR_OF if not (root / folder).is_dir()]
    found = violations(root)
    for line in missing:
        print(f"no folder {line}/")
    for line in found:
        print(line)
    return 1 if missing or found else 0


if __name__ == "__main__":
    sys.exit(main())
