#!/usr/bin/env python3
"""Holds the includes of src/ to the table "What may depend on what" of docs/architecture.md.

Fails when a file includes a header of a folder its row does not name, when a source folder has no
row, and when a source file's own header lies in another folder than the source.
"""
import os
import re
import sys

top = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
src = os.path.join(top, "src")
doc = os.path.join(top, "docs", "architecture.md")

# The table: rows "| `folder` | `a`, `b` |" after the heading, up to the next blank line.
allowed = {}
with open(doc, encoding="utf-8") as f:
    text = f.read()
section = text.split("## What may depend on what", 1)
if len(section) != 2:
    sys.exit("includes: docs/architecture.md has no section 'What may depend on what'")
for line in section[1].splitlines():
    m = re.match(r"\|\s*`([^`]+)`\s*\|(.*)\|\s*$", line)
    if m:
        cell = m.group(2).strip()
        allowed[m.group(1)] = None if cell == "every folder" else set(re.findall(r"`([^`]+)`", cell))
    elif allowed and not line.startswith("|"):
        break
if not allowed:
    sys.exit("includes: the table of docs/architecture.md lists no folder")

folders = set()
for root, _, files in os.walk(src):
    if any(name.endswith((".h", ".cpp")) for name in files):
        folders.add(os.path.relpath(root, src).replace(os.sep, "/"))

problems = []
for folder in sorted(folders - set(allowed)):
    problems.append(f"src/{folder}: no row in the table of docs/architecture.md")
for folder in sorted(set(allowed) - folders):
    problems.append(f"docs/architecture.md names `{folder}`, which is no source folder")

include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
checked = 0
for folder in sorted(folders):
    for name in sorted(os.listdir(os.path.join(src, folder))):
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(src, folder, name)
        checked += 1
        stem = name.rsplit(".", 1)[0]
        if name.endswith(".cpp") and not os.path.exists(os.path.join(src, folder, stem + ".h")):
            elsewhere = [f for f in folders if f != folder and os.path.exists(os.path.join(src, f, stem + ".h"))]
            with open(path, encoding="utf-8", errors="replace") as f:
                own = [m.group(1) for m in map(include.match, f) if m]
            for other in elsewhere:
                if f"{other}/{stem}.h" in own:
                    problems.append(f"src/{folder}/{name}: its header lies in src/{other}/")
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = include.match(line)
                if not m or "/" not in m.group(1):
                    continue
                target = m.group(1).rsplit("/", 1)[0]
                if target not in folders or target == folder:
                    continue
                rule = allowed.get(folder)
                if rule is not None and target not in rule:
                    problems.append(f"src/{folder}/{name}:{number}: includes \"{m.group(1)}\"; "
                                    f"{folder} may not include {target}")

for problem in problems:
    print(f"includes: {problem}", file=sys.stderr)
if problems:
    sys.exit(1)
print(f"includes: {checked} files of {len(folders)} folders keep to docs/architecture.md")
