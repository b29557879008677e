#!/usr/bin/env python3
"""Holds every include of the deliverables' files to the table of the layers that CMakeLists.txt
writes to the build tree (build/<dir>/layers.txt, lines "unit: the units it uses"). A file may
include the files of its own unit and of the units below it: those its unit uses, and theirs. A
unit is a folder, or a file pair's path without the extension; a file belongs to the most specific
unit holding it. Prints every include that runs up or sideways, and every file or include outside
the units, with its file and line; exits 1 when there is one.
Usage: check_layers.py TABLE [SOURCE_DIR, default the repository holding this script]"""
import os
import re
import sys

SOURCES = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_table(path):
    uses = {}
    with open(path) as fh:
        for line in fh:
            line = line.split('#', 1)[0].strip()
            if line:
                unit, _, used = line.partition(':')
                uses[unit.strip()] = used.split()
    return uses


def below(uses):
    """Each unit with the units its files may include: itself and every unit under it."""
    reach = {}

    def visit(unit):
        if unit not in reach:
            reach[unit] = {unit}
            for used in uses[unit]:
                reach[unit] |= visit(used)
        return reach[unit]

    for unit in uses:
        visit(unit)
    return reach


def unit_of(path, units):
    """The most specific unit holding the path (a folder above it, or its own stem), or None."""
    stem = os.path.splitext(path)[0]
    holding = [u for u in units if stem == u or path.startswith(u + '/')]
    return max(holding, key=len) if holding else None


def check_file(root, path, unit, uses, reach, tops):
    """The faults of one file's includes, and how many of ours it includes."""
    faults, includes = [], 0
    with open(os.path.join(root, path), errors='replace') as fh:
        for number, line in enumerate(fh, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, included = m.group(1) == '"', m.group(2)
            if not quoted and included.split('/')[0] not in tops:
                continue  # a system or outside header
            includes += 1
            target = unit_of(included, uses)
            if target is None:
                faults.append(f'{path}:{number}: includes "{included}", in no unit of the layers '
                              '(outside them, or not spelled from the root)')
            elif target not in reach[unit]:
                faults.append(f'{path}:{number}: includes "{included}": {unit} may not use '
                              f'{target}, which is not below it')
    return faults, includes


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    table = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[2] if len(sys.argv) == 3 else os.path.dirname(here)
    uses = read_table(table)
    unknown = sorted({u for used in uses.values() for u in used if u not in uses})
    if unknown:
        sys.exit(f'{table}: uses units it does not declare: {" ".join(unknown)}')
    reach = below(uses)
    tops = sorted({u.split('/')[0] for u in uses})
    faults, files, includes = [], 0, 0
    for top in tops:
        for folder, _, names in sorted(os.walk(os.path.join(root, top))):
            for name in sorted(n for n in names if n.endswith(SOURCES)):
                path = os.path.relpath(os.path.join(folder, name), root)
                files += 1
                unit = unit_of(path, uses)
                if unit is None:
                    faults.append(f'{path}: in no unit of the layers (declare it with tqr_layer)')
                    continue
                found, count = check_file(root, path, unit, uses, reach, tops)
                faults += found
                includes += count
    for fault in faults:
        print(fault)
    if faults:
        print(f'layering: {len(faults)} faults in {files} files')
        return 1
    print(f'layering: {files} files, {includes} includes, all within the layers of {table}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
