#!/usr/bin/env python3
"""Resident memory of a process by kind, from /proc/PID/smaps: files (code and data of the program
and its libraries), the main heap, malloc's other arenas, thread stacks and other anonymous
memory. glibc gives threads arenas of their own (up to eight per core), each in a 64 MiB-aligned
mapping; a thread stack is an 8 MiB read-write mapping.

    memory.py PID
"""
import re
import sys

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
ARENA_ALIGN = 64 << 20


def kinds(pid):
    totals, kind = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = MAPPING.match(line)
            if m:
                lo, hi, perms, name = int(m[1], 16), int(m[2], 16), m[3], m[4].strip()
                if name == "[heap]":
                    kind = "main heap"
                elif name.startswith("/"):
                    kind = "files"
                elif name:
                    kind = "other"
                elif hi - lo == 8 << 20 and perms.startswith("rw"):
                    kind = "thread stacks"
                elif lo % ARENA_ALIGN == 0 or (kind == "arenas" and perms.startswith("---")):
                    kind = "arenas"  # an arena's heap and its reserved rest
                else:
                    kind = "other"
            elif line.startswith("Rss:") and kind:
                totals[kind] = totals.get(kind, 0) + int(line.split()[1])
    return totals


def main():
    totals = kinds(int(sys.argv[1]))
    order = ["files", "main heap", "arenas", "thread stacks", "other"]
    print(f"resident {sum(totals.values()) / 1024:.1f} MiB: " +
          ", ".join(f"{k} {totals.get(k, 0) / 1024:.1f}" for k in order))


if __name__ == "__main__":
    main()
