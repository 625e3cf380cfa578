#!/usr/bin/env python3
"""The include check on tiny trees: each broken rule is reported, and a clean tree passes."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes.py")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return p.returncode, p.stdout


def inc(*names):
    return "".join(f'#include "{n}"\n' for n in names)


CASES = [
    # (what, files, expected exit, text every report must contain)
    ("clean tree", {
        "app/utils/a.h": inc("utils/struct/r.h", "platform/seam/s.h"),
        "app/utils/struct/r.h": "",
        "app/manager/m.h": inc("utils/a.h"),
        "app/ui/v.cpp": inc("manager/m.h", "engine/e.h", "abi/k.h"),
        "platform/seam/s.h": "", "engine/e.h": inc("abi/k.h"), "abi/k.h": "",
        "runner/h.cpp": inc("platform/seam/s.h", "abi/k.h", "engine/e.h"),
    }, 0, ["rules hold"]),
    ("runner reaches a backend", {
        "runner/h.cpp": inc("platform/linux/m.h"), "platform/linux/m.h": "",
    }, 1, ["runner/h.cpp: includes platform/linux/m.h (runner may not include backend)"]),
    ("utils includes a manager directly", {
        "app/utils/a.cpp": inc("manager/m.h"), "app/manager/m.h": "",
    }, 1, ["utils never includes manager"]),
    ("utils reaches a manager through a header", {
        "app/utils/a.cpp": inc("edition/f.h"), "app/edition/f.h": inc("manager/e.h"),
        "app/manager/e.h": "",
    }, 1, ["app/utils/a.cpp: reaches app/manager/e.h through app/edition/f.h"]),
    ("logic includes a screen", {
        "app/manager/m.cpp": inc("ui/w.h"), "app/ui/w.h": "",
    }, 1, ["(logic may not include ui)"]),
    ("one backend includes the other", {
        "platform/linux/a.cpp": inc("platform/windows/b.h"), "platform/windows/b.h": "",
    }, 1, ["(another backend folder)"]),
    ("two headers include each other", {
        "app/utils/a.h": inc("utils/b.h"), "app/utils/b.h": inc("utils/a.h"),
    }, 1, ["include cycle: app/utils/a.h -> app/utils/b.h"]),
    ("generated headers are not in the tree", {
        "app/edition/s.cpp": inc("edition_config.h"),
    }, 0, ["rules hold"]),
]


def main():
    failed = 0
    for what, files, code, texts in CASES:
        got, out = run(files)
        ok = got == code and all(t in out for t in texts)
        if not ok:
            failed += 1
            print(f"FAIL {what}: exit {got}, wanted {code}; output:\n{out}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
