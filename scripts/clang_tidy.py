#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) over our sources in a build's compile database.

A whole run costs hours of processor time (the static analyser on every unit with Qt's
headers), more than a CI run has. So a unit is checked only when its contents are new: its
key is a digest of the unit, every header of this tree it includes (from the build's
dependency records), .clang-tidy and the clang-tidy version. Keys of units found clean are
kept in two lists: the build folder's own (so a second run checks nothing again) and the
stored one in the tree (scripts/clang_tidy_clean.txt), which `--update` rewrites after a run
over every unit, and which spares a fresh machine the units nobody changed.

With `--max-units N` at most N units are checked in one run (the suite's test: what a CI run
has time for), those not checked are named and left for the next run or for `--update`.

Exit status 1 with the findings printed when any checked unit has one.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
STORED = os.path.join(ROOT, "scripts", "clang_tidy_clean.txt")
# Our own units: the source folders, without the generator's output (checked byte for byte
# against l10n/ by its own test).
OWN = re.compile(r"^src/(?!app/generated/)")
# GCC's flags that clang does not know.
GCC_ONLY = {"-fcoroutines"}


def load_units(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        db = json.load(f)
    units = []
    for entry in db:
        path = os.path.relpath(os.path.realpath(entry["file"]), ROOT)
        if not OWN.match(path):
            continue
        args = shlex.split(entry["command"])
        output = args[args.index("-o") + 1] if "-o" in args else None
        units.append({"path": path, "args": args, "dir": entry["directory"], "output": output})
    return sorted(units, key=lambda u: u["path"])


def dependencies(build):
    """Every object's headers inside the tree (not the build folder), from ninja's records."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                         check=False).stdout
    deps, current = {}, None
    build_real = os.path.realpath(build)
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current and line.strip():
            real = os.path.realpath(os.path.join(build, line.strip()))
            if real.startswith(ROOT + os.sep) and not real.startswith(build_real + os.sep):
                deps[current].append(os.path.relpath(real, ROOT))
    return deps


def digest_of(paths, salt):
    h = hashlib.sha256(salt)
    for p in sorted(set(paths)):
        h.update(p.encode() + b"\0")
        try:
            with open(os.path.join(ROOT, p), "rb") as f:
                h.update(f.read())
        except OSError:
            h.update(b"missing")
        h.update(b"\0")
    return h.hexdigest()


def read_list(path):
    try:
        with open(path, encoding="utf-8") as f:
            return {line.split()[1] for line in f if len(line.split()) == 2}
    except OSError:
        return set()


def without_gcc_only(args):
    """The unit's compile arguments without GCC's own: its flags clang does not know, and the
    precompiled header (a GCC file clang refuses; every unit includes its own headers)."""
    out, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a in GCC_ONLY or a == "-Winvalid-pch":
            continue
        if a == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            skip = True
            continue
        out.append(a)
    return out


def tidy_command(tidy, unit):
    args = without_gcc_only(unit["args"])
    # The compiler's own warnings are GCC's job in the build; here only the checks speak.
    return [tidy, "--quiet", f"--config-file={ROOT}/.clang-tidy",
            os.path.join(ROOT, unit["path"]), "--",
            *args[1:], "-Wno-everything"]


FINDING = re.compile(r"^(.*?):(\d+):(\d+): (warning|error): (.*)$")


def check(tidy, unit, limit):
    start = time.monotonic()
    try:
        p = subprocess.run(tidy_command(tidy, unit), cwd=unit["dir"], capture_output=True,
                           text=True, check=False, timeout=limit or None)
    except subprocess.TimeoutExpired:
        # A unit the analyser cannot finish in its time is a finding of its own: left out
        # silently, it would never be checked.
        return [f"clang-tidy did not finish {unit['path']} within {limit} s"], limit
    findings, keep = [], False
    for line in (p.stdout + p.stderr).splitlines():
        m = FINDING.match(line)
        if m:
            where = os.path.relpath(os.path.realpath(os.path.join(unit["dir"], m.group(1))),
                                    ROOT)
            keep = where.startswith("src/") or where.startswith("tests/")
        if keep:
            findings.append(line)
    failed = p.returncode != 0 and not findings
    if failed:
        findings.append(f"clang-tidy failed on {unit['path']} (status {p.returncode}):")
        findings.extend(p.stderr.splitlines()[-20:])
    return findings, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build folder (compile database)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--tidy", default="clang-tidy-16")
    ap.add_argument("--all", action="store_true", help="check every unit, ignoring the lists")
    ap.add_argument("--update", action="store_true",
                    help="after a run with no finding, write the stored list")
    ap.add_argument("--unit-limit", type=int, default=0,
                    help="seconds one unit may take (0: no limit); over it counts as a finding")
    ap.add_argument("--max-units", type=int, default=0,
                    help="check at most this many units (0: every one that needs it)")
    ap.add_argument("files", nargs="*", help="only the units whose paths match these regexes")
    opts = ap.parse_args()

    build = os.path.realpath(opts.build)
    version = subprocess.run([opts.tidy, "--version"], capture_output=True, text=True,
                             check=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        salt = version.encode() + f.read()
    units = load_units(build)
    if opts.files:
        units = [u for u in units if any(re.search(rx, u["path"]) for rx in opts.files)]
    deps = dependencies(build)
    for u in units:
        u["key"] = digest_of([u["path"]] + deps.get(u["output"], []), salt)

    local_list = os.path.join(build, "clang-tidy-clean.txt")
    clean = set() if opts.all else read_list(STORED) | read_list(local_list)
    todo = [u for u in units if u["key"] not in clean]
    print(f"clang-tidy: {len(todo)} of {len(units)} units to check on {opts.jobs} jobs",
          flush=True)
    left = []
    if opts.max_units and len(todo) > opts.max_units:
        todo, left = todo[:opts.max_units], todo[opts.max_units:]
        print(f"clang-tidy: {len(left)} units left for a later run (at most {opts.max_units} "
              "in one; `scripts/clang_tidy.py --build <folder> --update` checks them all and "
              "stores the list): " + " ".join(u["path"] for u in left), flush=True)

    found, times = [], []
    with open(local_list, "a", encoding="utf-8") as record, \
            concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for unit, (findings, seconds) in zip(todo, pool.map(lambda u: check(opts.tidy, u, opts.unit_limit), todo)):
            times.append((seconds, unit["path"]))
            if findings:
                found.append((unit["path"], findings))
                print("\n".join(findings), flush=True)
            else:
                record.write(f"{unit['path']} {unit['key']}\n")
                record.flush()
    if times:
        total = sum(s for s, _ in times)
        slowest = max(times)
        print(f"clang-tidy: {total:.0f} s over {len(times)} units, the slowest "
              f"{slowest[0]:.0f} s ({slowest[1]})")
    if found:
        print(f"clang-tidy: findings in {len(found)} units: "
              + " ".join(p for p, _ in found), file=sys.stderr)
        return 1
    if opts.update:
        if opts.files or left:
            print("clang-tidy: --update needs a run over every unit", file=sys.stderr)
            return 2
        with open(STORED, "w", encoding="utf-8") as f:
            for u in units:
                f.write(f"{u['path']} {u['key']}\n")
        print(f"clang-tidy: stored {len(units)} clean units in {os.path.relpath(STORED, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
