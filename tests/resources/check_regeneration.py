#!/usr/bin/env python3
"""Runs a resource generator into a temporary folder and compares every file it writes, byte for
byte, with the committed one. Exit status 0 when nothing would change.

Usage: check_regeneration.py RESOURCES_DIR [GENERATOR [SUBFOLDER]]
GENERATOR is a script in RESOURCES_DIR/tools (default generate_resources.py); SUBFOLDER is where
under RESOURCES_DIR it writes (default: RESOURCES_DIR itself)."""

import filecmp
import os
import subprocess
import sys
import tempfile


def main():
    resources = os.path.abspath(sys.argv[1])
    generator = os.path.join(resources, "tools", sys.argv[2] if len(sys.argv) > 2 else "generate_resources.py")
    shown = "resources/"
    if len(sys.argv) > 3:
        resources = os.path.join(resources, sys.argv[3])
        shown += sys.argv[3] + "/"
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, generator, "--out", out], check=True)
        written = [os.path.relpath(os.path.join(folder, name), out)
                   for folder, _, names in os.walk(out) for name in names]
        if not written:
            print("the generator wrote nothing")
            return 1
        changed = [path for path in sorted(written)
                   if not os.path.exists(os.path.join(resources, path))
                   or not filecmp.cmp(os.path.join(out, path), os.path.join(resources, path),
                                      shallow=False)]
    for path in changed:
        print("regenerating changes " + shown + path)
    print("%d files compared, %d differ" % (len(written), len(changed)))
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
