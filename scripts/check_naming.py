#!/usr/bin/env python3
"""Checks the naming rule for constants (the rule is in docs/development.md).

  check_naming.py <source root> [names file]

A constant with static storage (at namespace scope, a static class member or a function's static
const) is named kName, unless it is one of the system's own names: those the wire formats, the
libraries' C interfaces and the catalogue use, listed one a line in the names file
(scripts/system_names.txt). Exits 1 with one line for each constant named otherwise.
"""

import os
import re
import sys

SCANNED = ('service', 'libs', 'tools', 'testing', 'bench', 'fuzz')
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc')
# "inline constexpr int kName = 1;", "static const std::vector<X> kName{", "const T kTable[] = {"
CONSTANT = re.compile(r'^(?P<indent>\s*)(?P<storage>(?:(?:inline|static)\s+)*)(?:constexpr|const)\s'
                      r'[^=;(){}]*?\b(?P<name>[A-Za-z_][A-Za-z0-9_]*)\s*(?:=|\{|\[)')


def constants(text):
    for number, line in enumerate(text.splitlines(), 1):
        m = CONSTANT.match(line)
        if not m:
            continue
        # Indented and not static: a local constant of a function, named like any variable.
        if m.group('indent') and 'static' not in m.group('storage'):
            continue
        yield number, m.group('name')


def main():
    root = sys.argv[1]
    names_file = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, 'scripts',
                                                                      'system_names.txt')
    system = set()
    for line in open(names_file, encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if line:
            system.add(line)
    breaches = []
    for top in SCANNED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith(('.', 'build'))
                           and d != 'node_modules']
            for fn in sorted(filenames):
                if not fn.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, fn)
                text = open(path, encoding='utf-8', errors='replace').read()
                for number, name in constants(text):
                    if re.fullmatch(r'k[A-Z0-9][A-Za-z0-9]*', name) or name in system:
                        continue
                    rel = os.path.relpath(path, root)
                    breaches.append(f'{rel}:{number}: constant "{name}" is not named kName '
                                    '(or listed in scripts/system_names.txt as a name of the system)')
    for b in breaches:
        print(b)
    if breaches:
        print(f'{len(breaches)} constant(s) misnamed; see docs/development.md')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
