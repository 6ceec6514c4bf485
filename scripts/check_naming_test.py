#!/usr/bin/env python3
"""Checks which declarations check_naming.py takes for constants, and that a misnamed one in a
tree fails the check while a system name listed in the names file passes."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_naming  # noqa: E402

CASES = [
    # (line, the constant's name, or None when the line declares no constant to check)
    ('inline constexpr int kLimit = 4;', 'kLimit'),
    ('constexpr std::chrono::seconds DIAL_WAIT{30};', 'DIAL_WAIT'),
    ('static const std::map<std::string, int> keys = {', 'keys'),
    ('  static constexpr std::size_t kRoom = 64;', 'kRoom'),
    ('const char* const kNames[] = {', 'kNames'),
    ('  const int count = 3;', None),                 # a function's local constant
    ('constexpr int Twice(int x) { return 2 * x; }', None),
    ('const std::string& Name() const;', None),
]


def main():
    failures = []
    for line, want in CASES:
        got = [name for _, name in check_naming.constants(line)]
        if got != ([want] if want else []):
            failures.append(f'"{line}": found {got}, expected {want}')
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'service', 'm'))
        with open(os.path.join(root, 'names.txt'), 'w', encoding='utf-8') as f:
            f.write('# system names\nAGENTID_LEN\n')
        source = os.path.join(root, 'service', 'm', 'm.h')
        for text, code in (('inline constexpr int AGENTID_LEN = 8;\n', 0),
                           ('inline constexpr int MAX_ROOM = 8;\n', 1)):
            with open(source, 'w', encoding='utf-8') as f:
                f.write(text)
            done = subprocess.run([sys.executable, check_naming.__file__, root,
                                   os.path.join(root, 'names.txt')], capture_output=True,
                                  text=True, check=False)
            if done.returncode != code:
                failures.append(f'{text.strip()}: exit {done.returncode}, expected {code}\n'
                                f'{done.stdout}')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
