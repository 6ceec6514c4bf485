#!/usr/bin/env python3
"""Checks the module boundaries of the tree (the rule is in service/README.md).

  check_modules.py <source root> <module graph written by CMake> [allow-list]

Service headers are included by module path from one root, service/ ("stt/stt.h").

1. Layering: a production source of a module in service/ includes another module's header only
   if the module links that module, directly or through the PUBLIC links of what it links. A
   wrong-way (upward) include, or one through a module linked by accident, fails.
2. Private headers: a header a module lists with vek_private_headers() is included only from the
   module's own folder (tests of other modules included).
3. Test support apart: production code in service/ includes no header of a test_support/ folder,
   and only headers there (or tests) include gtest.
4. Module paths: a service header included by any other spelling (its bare name from its own
   folder) fails, wherever the including file lives.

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

    public, direct, by_dir = {}, {}, {}
    for t, f in graph.items():
        public[t] = [r for r in map(resolve, entries(f.get('public', ''), False)) if r]
        links = entries(f.get('links', ''), True) + entries(f.get('public', ''), True)
        direct[t] = {r for r in map(resolve, links) if r}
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

    service = os.path.join(root, 'service')
    gtest = re.compile(r'^\s*#\s*include\s*[<"](gtest|gmock)/', re.M)
    breaches = []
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
                test_file = is_test_file(rel)
                in_service = top == 'service'
                layered = in_service and own and not test_file
                reach = reachable(own) if layered else set()
                text = open(path, encoding='utf-8', errors='replace').read()
                if in_service and not test_file and fn.endswith(('.h', '.hpp')) \
                        and gtest.search(text):
                    breaches.append(f'{rel}: includes gtest outside a test_support/ folder')
                for inc in INCLUDE.findall(text):
                    if (rel, inc) in allowed:
                        continue
                    header = os.path.realpath(os.path.join(service, inc))
                    if not os.path.exists(header):
                        local = os.path.realpath(os.path.join(dirpath, inc))
                        if os.path.exists(local) and local.startswith(service + os.sep):
                            breaches.append(f'{rel}: includes "{inc}"; write it by module path, '
                                            f'"{os.path.relpath(local, service)}"')
                        continue
                    t = private.get(header)
                    if t and module_dir(header) != mdir:
                        breaches.append(f'{rel}: includes "{inc}", a private header of {t}')
                    if in_service and not test_file and '/test_support/' in header:
                        breaches.append(f'{rel}: includes "{inc}", test support, from '
                                        'production code')
                    owners = by_dir.get(module_dir(header), [])
                    if layered and owners and module_dir(header) != mdir \
                            and not any(o in reach for o in owners):
                        breaches.append(f'{rel}: includes "{inc}" of {", ".join(sorted(owners))}, '
                                        f'which {"/".join(own)} does not link')
    for b in sorted(set(breaches)):
        print(b)
    if breaches:
        print(f'{len(set(breaches))} module boundary breach(es); see service/README.md')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
