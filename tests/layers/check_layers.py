#!/usr/bin/env python3
"""Checks the launcher's layers from its #include lines.

Each folder under the source root is a layer; a unit is a header with its
source file. A unit may include units of its own layer and of the layers
below it, never one above, and no units may include each other, directly or
round a longer cycle. Includes of launcher headers name their folder.
Every include form counts: "...", <...> and paths relative to the file.

Usage: check_layers.py [ROOT]   (default: src/c/windows). Exit 1 on any fault.
"""
import re
import sys
from pathlib import Path

# Bottom to top.
LAYERS = ["base", "natives", "runtime", "launch", "startup"]
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def units(root):
    found = {}
    for layer in LAYERS:
        for path in sorted((root / layer).glob("*.[ch]*")):
            found.setdefault(f"{layer}/{path.stem}", []).append(path)
    return found


def resolve(root, path, name, all_units, headers):
    """The unit an include names, and whether it named it without its folder."""
    target = name[:-2] if name.endswith(".h") else name
    if target in all_units:
        return target, False
    # A relative path ("../launch/X.h", "./X.h") is taken from the including file.
    relative = (path.parent / name).resolve()
    if "/" in name and relative.is_relative_to(root.resolve()):
        rel = relative.relative_to(root.resolve()).with_suffix("").as_posix()
        if rel in all_units:
            return rel, False
    if "/" not in name and name in headers:
        return headers[name], True
    return None, False  # shared headers, resources, system


def faults(root):
    root = Path(root)
    all_units = units(root)
    headers = {p.name: unit for unit, paths in all_units.items() for p in paths if p.suffix == ".h"}
    # Edges within a layer or downward; an upward include is reported as such
    # and kept out of the cycle search, so it is reported once.
    edges = {unit: set() for unit in all_units}
    problems = []
    for unit, paths in all_units.items():
        layer = unit.split("/")[0]
        for path in paths:
            text = path.read_text(encoding="utf-8", errors="replace")
            for quoted, angled in INCLUDE.findall(text):
                name = quoted or angled
                target, folderless = resolve(root, path, name, all_units, headers)
                if target is None or target == unit:
                    continue
                if folderless:
                    problems.append(f"{path.relative_to(root)}: include \"{name}\" without its folder ({target}.h)")
                if LAYERS.index(target.split("/")[0]) > LAYERS.index(layer):
                    problems.append(f"{path.relative_to(root)}: includes {name}, a layer above {layer}")
                else:
                    edges[unit].add(target)
    problems += [f"include cycle: {' -> '.join(cycle)}" for cycle in cycles(edges)]
    return problems


def cycles(edges):
    """Every include that closes a loop in a depth-first walk gives one cycle."""
    state, stack, found = {}, [], []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for nxt in sorted(edges[unit]):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[unit] = "done"

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    return found


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2] / "src/c/windows"
    problems = faults(root)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} layer fault(s) in {root}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
