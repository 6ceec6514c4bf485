#!/usr/bin/env python3
"""Runs check_modules.py over small trees made here, one breach at a time, and checks that the
sound tree passes and every breach is named."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_modules.py')

# Two modules: "low" (a public header, a private one, test support) and "high", which links low.
BASE = {
    'service/low/low.h': '#pragma once\n',
    'service/low/low_impl.h': '#pragma once\n',
    'service/low/low.cpp': '#include "low/low.h"\n#include "low/low_impl.h"\n',
    'service/low/test_support/low_support.h': '#pragma once\n#include <gtest/gtest.h>\n',
    'service/low/low_test.cpp': '#include "low/test_support/low_support.h"\n',
    'service/high/high.h': '#pragma once\n#include "low/low.h"\n',
    'service/high/high.cpp': '#include "high/high.h"\n',
    'tools/sim/sim.h': '#pragma once\n',
    'tools/sim/sim.cpp': '#include "sim.h"\n#include "low/low.h"\n',
}

CASES = [
    # (what, file, text, the words the breach must say)
    ('an upward include', 'service/low/up.cpp', '#include "high/high.h"\n', 'does not link'),
    ('a private header from another module', 'service/high/peek.cpp',
     '#include "low/low_impl.h"\n', 'a private header of low'),
    ('a private header from another module\'s test', 'service/high/peek_test.cpp',
     '#include "low/low_impl.h"\n', 'a private header of low'),
    ('test support in production code', 'service/high/uses_support.cpp',
     '#include "low/test_support/low_support.h"\n', 'test support'),
    ('gtest in a production header', 'service/low/bad.h', '#include <gtest/gtest.h>\n',
     'includes gtest'),
    ('a bare name instead of the module path', 'service/low/bare.cpp', '#include "low.h"\n',
     'by module path'),
]


def graph(root):
    def block(target, folder, links='', public=''):
        return (f'target\t{target}\ntype\tSTATIC_LIBRARY\ndir\t{os.path.join(root, folder)}\n'
                f'links\t{links}\npublic\t{public}\nincludes\t{root}/service\n'
                f'private\t{"low_impl.h" if target == "low" else ""}\n\n')
    return (block('low', 'service/low') + block('high', 'service/high', 'vek::low', 'vek::low')
            + block('low_test', 'service/low', 'low') + block('sim', 'tools/sim', 'low'))


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        with open(os.path.join(root, 'graph.txt'), 'w', encoding='utf-8') as f:
            f.write(graph(root))
        done = subprocess.run([sys.executable, CHECK, root, os.path.join(root, 'graph.txt')],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


def main():
    failures = []
    code, out = run(BASE)
    if code != 0:
        failures.append(f'the sound tree fails:\n{out}')
    for what, rel, text, words in CASES:
        code, out = run({**BASE, rel: text})
        if code != 1 or rel not in out or words not in out:
            failures.append(f'{what} ({rel}) is not reported as "{words}": exit {code}\n{out}')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
