#!/usr/bin/env python3
"""Checks who may include whom under src/, and that no two files include each other.

Run from anywhere: `scripts/check_includes.py [source-root]`. Prints one line per broken rule
and exits 1 when there is any; prints a one-line summary and exits 0 otherwise.

Layers are decided by the folder of a file. A quoted include is resolved the way the build
resolves it: against src/ (the include root of every target), then src/app/ (the app's own
root), then the including file's folder. Includes that resolve to nothing in the tree are
generated at build time (edition settings, build hosts, moc output) and are not checked.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp")

# Layer of a path relative to src/, by its longest matching prefix.
LAYERS = [
    ("abi/", "abi"),
    ("engine/", "engine"),
    ("platform/seam/", "seam"),
    ("platform/path/", "path"),
    ("platform/linux_qt/", "backend_qt"),
    ("platform/linux/", "backend"),
    ("platform/windows/", "backend"),
    ("platform/", "platform_build"),
    ("app/main.cpp", "ui"),  # the library's entry point starts the screens
    ("app/ui/", "ui"),
    ("app/kestrune/", "ui"),
    ("app/", "logic"),
    ("plugins/", "plugins"),
    ("standins/", "standins"),
    ("runner/", "runner"),
]

# What each layer may include, besides its own layer.
ALLOWED = {
    "abi": set(),
    "engine": {"abi"},
    "seam": set(),
    "path": {"seam"},
    "backend": {"seam", "path"},
    "backend_qt": {"seam", "path", "backend"},
    "platform_build": {"seam", "path", "backend"},
    "logic": {"seam", "path"},
    "ui": {"logic", "engine", "abi"},
    "plugins": {"abi", "engine", "seam"},
    # The stand-ins share the Qt-free text codec of the path layer.
    "standins": {"abi", "engine", "seam", "path"},
    "runner": {"abi", "engine", "seam", "app_entry"},
}

# The one app header the hosts may include: the entry point they start.
APP_ENTRY = {"app/ui/app_entry.h"}


def layer_of(rel):
    if rel in APP_ENTRY:
        return "app_entry"
    for prefix, name in LAYERS:
        if rel.startswith(prefix):
            return name
    return None


def same_backend(a, b):
    """platform/linux and platform/windows are separate backends and never include each other."""
    def root(p):
        return "/".join(p.split("/")[:2])
    return root(a) == root(b)


def collect(src):
    files = {}
    for base, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_ENDINGS):
                full = os.path.join(base, name)
                files[os.path.relpath(full, src).replace(os.sep, "/")] = full
    return files


def resolve(src, rel, target, files):
    candidates = [target, "app/" + target, os.path.normpath(os.path.join(os.path.dirname(rel), target))]
    for c in candidates:
        c = c.replace(os.sep, "/")
        if c in files:
            return c
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(os.path.abspath(root), "src")
    files = collect(src)
    graph = {rel: [] for rel in files}
    problems = []

    for rel, full in sorted(files.items()):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        mine = layer_of(rel)
        for target in INCLUDE.findall(text):
            dep = resolve(src, rel, target, files)
            if dep is None:
                continue
            if dep != rel:
                graph[rel].append(dep)
            theirs = layer_of(dep)
            if mine is None or theirs is None:
                continue
            if mine == theirs:
                if mine in ("backend", "plugins", "standins") and not same_backend(rel, dep):
                    problems.append(f"{rel}: includes {dep} (another {mine} folder)")
                elif rel.startswith("app/utils/") and dep.startswith("app/manager/"):
                    problems.append(f"{rel}: includes {dep} (utils never includes manager)")
                continue
            allowed = ALLOWED.get(mine, set())
            if theirs == "app_entry" and mine == "ui":
                continue
            if theirs not in allowed:
                problems.append(f"{rel}: includes {dep} ({mine} may not include {theirs})")

    problems.extend(reaches_manager(graph))
    problems.extend(find_cycles(graph))

    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s) in {len(files)} files")
        return 1
    print(f"include check: {len(files)} files, rules hold, no cycles")
    return 0


def reaches_manager(graph):
    """utils and the edition settings sit below the managers: not even an included header of
    theirs may pull a manager header in."""
    problems = []
    for start in sorted(graph):
        if not start.startswith(("app/utils/", "app/edition/")):
            continue
        seen = {start}
        todo = [(start, [start])]
        while todo:
            node, chain = todo.pop()
            for nxt in graph[node]:
                if nxt in seen:
                    continue
                seen.add(nxt)
                if nxt.startswith("app/manager/"):
                    if len(chain) > 1:  # direct includes are reported by the layer rule
                        problems.append(f"{start}: reaches {nxt} through " + " -> ".join(chain[1:]))
                    continue
                todo.append((nxt, chain + [nxt]))
    return problems


def find_cycles(graph):
    """Tarjan's strongly connected components; every component of two or more files is a cycle."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    cycles = []
    counter = [0]

    def visit(start):
        # Iterative, so a deep include chain cannot exhaust Python's recursion limit.
        work = [(start, iter(graph[start]))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph[nxt])))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    component.append(n)
                    if n == node:
                        break
                if len(component) > 1:
                    cycles.append("include cycle: " + " -> ".join(sorted(component)))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


if __name__ == "__main__":
    sys.exit(main())
