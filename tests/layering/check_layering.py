#!/usr/bin/env python3
"""Checks that the tree's includes point down its layers and that no module picks a backend.

Every library exports the source root as include path, so the compiler lets any file include any
header: this check is what keeps the layers. A file's part is the longest folder of PARTS that
holds it; a project header it includes (by its path from the source root, "engine/UpgradeEngine.h")
must belong to a part that MAY_INCLUDE lists for it.

    check_layering.py SOURCE_ROOT   check the tree; exit 1 and one line per wrong include
    check_layering.py --self-test   show that planted wrong includes are found
"""

import os
import re
import sys
import tempfile

# The operating-system layer: the core interfaces at platform/'s root and its rooms (io, process,
# text), one layer.
PLATFORM = ["platform"]
# The window toolkit, a layer on the platform: drawing, then windows and messages on top of it.
TOOLKIT = ["toolkit/graphics", "toolkit/windowing"]
# Linux, simulated devices, recording and replay, the login manager, the journal, notices: only
# app/ picks one, and hands it down as the interface of the platform core.
PLATFORM_BACKENDS = ["platform/linux", "platform/sim", "platform/recording", "platform/logind",
                     "platform/journal", "platform/notifications"]
# SDL, the headless display, the accessibility bus: the toolkit's backends, picked by app/ alone and
# handed down as the toolkit's interfaces (Display, the accessible tree).
TOOLKIT_BACKENDS = ["toolkit/sdl", "toolkit/headless", "toolkit/atspi"]
BACKENDS = PLATFORM_BACKENDS + TOOLKIT_BACKENDS
# hid, image and localization stand side by side, each on the platform alone.
BASE = PLATFORM + ["hid", "image", "localization"]

MAY_INCLUDE = {
    "platform": PLATFORM,
    "toolkit/graphics": PLATFORM + ["toolkit/graphics"],
    "toolkit/windowing": PLATFORM + TOOLKIT,
    "hid": PLATFORM + ["hid"],
    "image": PLATFORM + ["image"],
    "localization": PLATFORM + ["localization"],
    "engine": BASE + ["engine"],
    "ui/controls": BASE + TOOLKIT + ["engine", "ui/controls"],
    "ui/dialogs": BASE + TOOLKIT + ["engine", "ui/controls", "ui/dialogs"],
    # The program assembles everything; tests, benchmarks and fuzz targets build what they test.
    "app": None,
    "tests": None,
    "bench": None,
    "fuzz": None,
}
for backend in PLATFORM_BACKENDS:
    MAY_INCLUDE[backend] = PLATFORM + [backend]
for backend in TOOLKIT_BACKENDS:
    MAY_INCLUDE[backend] = PLATFORM + TOOLKIT + [backend]
# The owners of sd-bus objects, shared by the backends that speak D-Bus.
MAY_INCLUDE["platform/sdbus"] = ["platform/sdbus"]
for backend in ["platform/logind", "platform/notifications", "toolkit/atspi"]:
    MAY_INCLUDE[backend].append("platform/sdbus")

PARTS = sorted(MAY_INCLUDE, key=len, reverse=True)  # longest first: the most specific wins
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def part_of(path):
    """The part that holds `path` (relative to the source root), or None."""
    for part in PARTS:
        if path.startswith(part + "/"):
            return part
    return None


def wrong_includes(root):
    """Yields one line per include that does not point down the layers."""
    for top in sorted({part.split("/")[0] for part in PARTS}):
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                yield from wrong_includes_of(root, path)


def wrong_includes_of(root, path):
    part = part_of(path)
    if part is None:
        yield f"{path}: in no folder of the layers: put it in one, or give its folder a line in MAY_INCLUDE"
        return
    allowed = MAY_INCLUDE[part]
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            target = part_of(header)
            if target is None:
                # A header beside the file (tests' own helpers), or one named some other way.
                if allowed is not None:
                    yield f"{path}:{number}: includes \"{header}\": name project headers by their path from the source root"
                continue
            if allowed is None or target in allowed:
                continue
            if target in BACKENDS:
                yield f"{path}:{number}: includes {header}, a backend: only app/ and the tests pick one"
            else:
                yield f"{path}:{number}: includes {header}, but {part} stands on {', '.join(allowed)} only"


def check(root):
    found = list(wrong_includes(root))
    for line in found:
        print(line)
    if found:
        print(f"layering: {len(found)} include(s) point the wrong way (see HACKING.md, 'Layers')")
        return 1
    print("layering: every include points down the layers")
    return 0


def self_test():
    """Plants wrong includes in a small tree and checks that each is found, and nothing else."""
    planted = {
        "engine/Good.cpp": '#include "engine/Good.h"\n#include "hid/DeviceLink.h"\n#include "platform/Clock.h"\n',
        "engine/Upward.cpp": '#include <vector>\n\n#include "ui/dialogs/CUpgradeDlg.h"\n',
        "hid/Sideways.cpp": '#include "localization/TranslateText.h"\n',
        "ui/controls/Upward.cpp": '#include "ui/dialogs/CBitmapMessageBox.h"\n',
        "platform/Core.cpp": '#include "toolkit/windowing/Window.h"\n',
        "platform/sim/Upward.cpp": '#include "hid/DeviceGroups.h"\n',
        "platform/sim/OtherBackend.cpp": '#include "platform/linux/LinuxHidSystem.h"\n',
        "ui/dialogs/Backend.cpp": '#include "toolkit/sdl/SdlDisplay.h"\n',
        "platform/linux/Relative.cpp": '#include "UdevHandles.h"\n',
        "app/Anything.cpp": '#include "toolkit/sdl/SdlDisplay.h"\n#include "ui/dialogs/CUpgradeDlg.h"\n',
        "tests/engine/Rig.h": '#include "platform/sim/SimulatedHidSystem.h"\n#include "Helper.h"\n',
        "ui/Loose.cpp": '#include "platform/Clock.h"\n',
        "engine/Drawing.cpp": '#include "toolkit/graphics/Surface.h"\n',
        "toolkit/graphics/Upward.cpp": '#include "platform/Clock.h"\n#include "toolkit/windowing/Window.h"\n',
        "toolkit/windowing/Good.cpp": '#include "toolkit/graphics/Surface.h"\n#include "platform/text/Format.h"\n',
        "ui/controls/Good.cpp": '#include "toolkit/windowing/Window.h"\n#include "engine/UpgradeEngine.h"\n',
    }
    expected = {
        "engine/Upward.cpp:3", "hid/Sideways.cpp:1", "ui/controls/Upward.cpp:1", "platform/Core.cpp:1",
        "platform/sim/Upward.cpp:1", "platform/sim/OtherBackend.cpp:1", "ui/dialogs/Backend.cpp:1",
        "platform/linux/Relative.cpp:1", "ui/Loose.cpp: in no folder of the layers", "engine/Drawing.cpp:1",
        "toolkit/graphics/Upward.cpp:2",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in planted.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = list(wrong_includes(root))
    where = {":".join(line.split(":")[:2]) for line in found}
    for line in found:
        print(line)
    if where != expected:
        print(f"self-test FAILED: missed {sorted(expected - where)}, wrongly found {sorted(where - expected)}")
        return 1
    if not any("a backend" in line for line in found) or not any("but engine stands on" in line for line in found):
        print("self-test FAILED: the lines do not say what is wrong")
        return 1
    print(f"self-test: all {len(expected)} planted includes found, and nothing else")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
