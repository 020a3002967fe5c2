#!/usr/bin/env python3
"""Checks the layering of the source folders: usage: layering_check.py ROOT

A folder's code may include headers of another folder only one way: the
folders' include graph has no cycle. And each library declared with
vireo_subsystem(NAME [DIR d] DEPS ...) in ROOT/CMakeLists.txt must reach,
through its DEPS, every library whose headers it includes. Prints what is
wrong and exits 1, or exits 0.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SUBSYSTEM = re.compile(r'^\s*vireo_subsystem\(([^)]*)\)', re.M)
SKIPPED = {"tests", "bench", "tools", "build", "scripts", "cmake", "fuzz"}


def libraries(root):
    """{name: (folder, [deps])} from the vireo_subsystem calls."""
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        text = f.read()
    libs = {}
    for call in SUBSYSTEM.findall(text):
        words = call.split()
        name, folder, deps, key = words[0], words[0], [], None
        for w in words[1:]:
            if w in ("DIR", "DEPS"):
                key = w
            elif key == "DIR":
                folder = w
            elif key == "DEPS":
                deps.append(w[len("vireo_"):] if w.startswith("vireo_") else w)
        libs[name] = (folder, deps)
    return libs


def owner(path, folders):
    """The unit a source path belongs to: the deepest library folder that
    holds it, else its top-level folder."""
    best = None
    for name, folder in folders.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(folders[best])):
            best = name
    return best or path.split("/", 1)[0]


def include_graph(root, folders):
    """{unit: {included unit: first 'file -> header' seen}}"""
    graph = {}
    for top in sorted(os.listdir(root)):
        if top in SKIPPED or top.startswith(".") or not os.path.isdir(os.path.join(root, top)):
            continue
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                src = owner(rel, folders)
                with open(full, errors="replace") as f:
                    for header in INCLUDE.findall(f.read()):
                        if "/" not in header:
                            continue
                        dst = owner(header, folders)
                        if dst != src and dst not in SKIPPED:
                            graph.setdefault(src, {}).setdefault(dst, f"{rel} -> {header}")
    return graph


def find_cycle(graph):
    """A list of units forming a cycle, or None."""
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(graph.get(u, {})):
            if state.get(v) == 1:
                return stack[stack.index(v):] + [v]
            if v not in state:
                found = visit(v)
                if found:
                    return found
        stack.pop()
        state[u] = 2
        return None

    for u in sorted(graph):
        if u not in state:
            found = visit(u)
            if found:
                return found
    return None


def reachable(libs, name):
    seen, todo = set(), list(libs[name][1])
    while todo:
        d = todo.pop()
        if d not in seen:
            seen.add(d)
            todo.extend(libs.get(d, ("", []))[1])
    return seen


def main():
    root = sys.argv[1]
    libs = libraries(root)
    graph = include_graph(root, {n: f for n, (f, _) in libs.items()})
    problems = []
    cycle = find_cycle(graph)
    if cycle:
        problems.append("include cycle between folders: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            problems.append(f"  {graph[a][b]}")
    for name in sorted(libs):
        allowed = reachable(libs, name)
        for dst, where in sorted(graph.get(name, {}).items()):
            if dst in libs and dst not in allowed:
                problems.append(f"{name} includes {dst} but does not depend on it: {where}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
