#!/usr/bin/env python3
"""Checks the module boundaries of the tree (the rule is in service/README.md).

  check_modules.py <source root> <module graph written by CMake> [allow-list]

1. Layering: a production source of a module in service/ includes another module's header only
   if the module links that module, directly or through the PUBLIC links of what it links. A
   wrong-way (upward) include, or one through a module linked by accident, fails.
2. Private headers: a header a module lists with vek_private_headers() is included only from the
   module's own folder (tests of other modules included).
3. Test support apart: no header on the include path of a production target in service/ includes
   gtest (test support lives behind a test-only target).

An allow-list line is "<file relative to the root> <included name>  # reason"; the reason is
required. Exits 1 with one line for each breach.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc', '.c')
SCANNED = ('service', 'libs', 'tools', 'testing', 'bench', 'fuzz')


def read_graph(path):
    targets = {}
    for block in open(path, encoding='utf-8').read().split('\n\n'):
        fields = {}
        for line in block.splitlines():
            key, _, value = line.partition('\t')
            fields[key] = value
        if 'target' in fields:
            targets[fields['target']] = fields
    return targets


def entries(value, keep_link_only):
    out = []
    for item in value.split(';'):
        item = item.strip()
        if not item or item.startswith('::@'):
            continue
        m = re.fullmatch(r'\$<LINK_ONLY:(.*)>', item)
        if m:
            if keep_link_only:
                out.append(m.group(1))
            continue
        m = re.fullmatch(r'\$<BUILD_INTERFACE:(.*)>', item)
        if m:
            out.append(m.group(1))
            continue
        if item.startswith('$<'):
            continue
        out.append(item)
    return out


def is_test_file(rel):
    name = os.path.basename(rel)
    stem = os.path.splitext(name)[0]
    return (stem.endswith('_test') or stem.endswith('_test_support') or '/test_support/' in rel
            or '/testsupport/' in rel)


def is_test_target(name):
    return name.endswith('_test') or name.endswith('_tests') or name.endswith('_test_support')


def main():
    root = os.path.realpath(sys.argv[1])
    graph = read_graph(sys.argv[2])
    allowed = set()
    if len(sys.argv) > 3 and os.path.exists(sys.argv[3]):
        for line in open(sys.argv[3], encoding='utf-8'):
            body, _, reason = line.partition('#')
            parts = body.split()
            if not parts:
                continue
            if len(parts) != 2 or not reason.strip():
                sys.exit(f'{sys.argv[3]}: "{line.strip()}" needs a file, an include and # reason')
            allowed.add((parts[0], parts[1]))

    def resolve(name):
        if name in graph:
            return name
        if name.startswith('vek::') and name[5:] in graph:
            return name[5:]
        return None

    public, direct, incdirs, by_dir = {}, {}, {}, {}
    for t, f in graph.items():
        public[t] = [r for r in map(resolve, entries(f.get('public', ''), False)) if r]
        links = entries(f.get('links', ''), True) + entries(f.get('public', ''), True)
        direct[t] = {r for r in map(resolve, links) if r}
        dirs = []
        for d in entries(f.get('includes', ''), False):
            d = os.path.realpath(os.path.join(f['dir'], d))
            if d == root or d.startswith(root + os.sep):
                dirs.append(d)
        incdirs[t] = dirs
        if not is_test_target(t):
            by_dir.setdefault(os.path.realpath(f['dir']), []).append(t)

    def reachable(own):
        seen, todo = set(own), [d for t in own for d in direct[t]]
        while todo:
            t = todo.pop()
            if t not in seen:
                seen.add(t)
                todo.extend(public[t])
        return seen

    def module_dir(path):
        d = os.path.dirname(path)
        while d.startswith(root + os.sep):
            if d in by_dir:
                return d
            d = os.path.dirname(d)
        return None

    private = {}  # header path -> owning target
    for t, f in graph.items():
        for h in entries(f.get('private', ''), False):
            private[os.path.realpath(os.path.join(f['dir'], h))] = t

    breaches = []
    for t, dirs in incdirs.items():
        if is_test_target(t) or not graph[t]['dir'].startswith(os.path.join(root, 'service')):
            continue
        for d in dirs:
            for fn in sorted(os.listdir(d)) if os.path.isdir(d) else []:
                if fn.endswith(('.h', '.hpp')):
                    text = open(os.path.join(d, fn), encoding='utf-8', errors='replace').read()
                    if re.search(r'^\s*#\s*include\s*[<"]gtest/', text, re.M):
                        rel = os.path.relpath(os.path.join(d, fn), root)
                        breaches.append(f'{rel}: includes gtest, on the include path of {t}')
    for top in SCANNED:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith('.') and d != 'build']
            for fn in sorted(filenames):
                if not fn.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root)
                mdir = module_dir(path)
                own = by_dir.get(mdir, [])
                layered = top == 'service' and own and not is_test_file(rel)
                reach = reachable(own) if layered else set()
                text = open(path, encoding='utf-8', errors='replace').read()
                for inc in INCLUDE.findall(text):
                    if (rel, inc) in allowed:
                        continue
                    local = os.path.realpath(os.path.join(dirpath, inc))
                    owners = []
                    if os.path.exists(local):
                        owners = [(None, local)]
                    else:
                        for t, dirs in incdirs.items():
                            for d in dirs:
                                p = os.path.join(d, inc)
                                if os.path.exists(p):
                                    owners.append((t, os.path.realpath(p)))
                    for _, p in owners:
                        t = private.get(p)
                        if t and module_dir(p) != mdir:
                            breaches.append(f'{rel}: includes "{inc}", a private header of {t}')
                    if layered and owners and owners[0][0] is not None:
                        if not any(t in reach for t, _ in owners):
                            names = ', '.join(sorted({t for t, _ in owners}))
                            breaches.append(f'{rel}: includes "{inc}" of {names}, which '
                                            f'{"/".join(own)} does not link')
    for b in sorted(set(breaches)):
        print(b)
    if breaches:
        print(f'{len(set(breaches))} module boundary breach(es); see service/README.md')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
