#!/usr/bin/env python3
"""Checks the #include lines of src/ against the table of docs/architecture.md.

The table is the fenced block under the heading "Who may include whom" whose lines all have a
colon: one line per package, its name, a colon, and the packages it may include. A file may always include files of
its own package. With --graph, prints the package graph as it is (how many include lines go from
each package to each other one) and checks nothing.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADING = "## Who may include whom"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)


def read_table():
    text = (ROOT / "docs" / "architecture.md").read_text()
    section = text[text.index(HEADING):].split("\n## ")[0]
    blocks = section.split("```")[1::2]
    table = next(b for b in blocks if all(":" in line for line in b.split("\n") if line.strip()))
    allowed = {}
    for line in table.splitlines():
        if line.strip():
            name, _, deps = line.partition(":")
            allowed[name.strip()] = set(deps.split())
    return allowed


def package_of(path):
    parent = path.parent.relative_to(ROOT / "src").as_posix()
    return "main" if parent == "." else parent


def sources():
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix in (".cpp", ".h"):
            yield path, package_of(path), path.read_text()


def library_includes(allowed):
    libraries = [name for name in allowed if name.startswith("<")]
    for path, own, text in sources():
        for target in SYSTEM_INCLUDE.findall(text):
            for library in libraries:
                if target.startswith(library[1:-1]) and own not in allowed[library]:
                    yield f"{path.relative_to(ROOT).as_posix()}: {own} may not include <{target}>"


def include_edges():
    for path, own, text in sources():
        for target in INCLUDE.findall(text):
            other = pathlib.PurePosixPath(target).parent.as_posix()
            if other in (".", own):
                continue
            yield path.relative_to(ROOT).as_posix(), own, other


def print_graph():
    counts = {}
    for _, own, other in include_edges():
        counts[(own, other)] = counts.get((own, other), 0) + 1
    for (own, other), n in sorted(counts.items()):
        print(f"{own} -> {other} ({n})")


def check():
    allowed = read_table()
    wrong = []
    for where, own, other in include_edges():
        if own not in allowed:
            wrong.append(f"{where}: package {own} is not in docs/architecture.md")
        elif other not in allowed[own]:
            wrong.append(f"{where}: {own} may not include {other}")
    wrong.extend(library_includes(allowed))
    for line in sorted(set(wrong)):
        print(line)
    if wrong:
        return 1
    print(f"every include of src/ follows docs/architecture.md ({len(allowed)} rows)")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--graph"]:
        print_graph()
        sys.exit(0)
    sys.exit(check())
