#!/usr/bin/env python3
"""Samples one process every INTERVAL seconds into a CSV until STOPFILE exists.

Columns: seconds since the start, resident memory (KiB), open descriptors, threads, the
number of its child processes (the speech workers) and their descriptors, and the TCP sockets that the process or
its children hold, by state (ESTABLISHED, CLOSE_WAIT, other), found by matching the socket inodes
of /proc/PID/fd against /proc/PID/net/tcp and tcp6. A socket that a child still holds stays open
after the process closed its own copy, so the children's count too.

    sample.py PID INTERVAL CSV STOPFILE
    sample.py PID          (one row, without the time, on standard output)
"""
import os
import sys
import time

TCP_STATES = {"01": "established", "08": "close_wait"}


def status(pid):
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads


def socket_inodes(pid):
    fds, inodes = 0, set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        fds += 1
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return fds, inodes


def children(pid):
    """The process's children, whichever of its threads started them."""
    kids = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids += [int(c) for c in f.read().split()]
        except FileNotFoundError:
            pass
    return kids


def tcp_states(pid, inodes):
    counts = {"established": 0, "close_wait": 0, "other": 0}
    for name in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{name}") as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[9] in inodes:
                        counts[TCP_STATES.get(parts[3], "other")] += 1
        except FileNotFoundError:
            pass
    return counts


def sample(pid):
    rss, threads = status(pid)
    fds, inodes = socket_inodes(pid)
    child_fds = 0
    kids = children(pid)
    for child in kids:
        try:
            n, more = socket_inodes(child)
        except (FileNotFoundError, ProcessLookupError):
            continue
        child_fds += n
        inodes |= more
    tcp = tcp_states(pid, inodes)
    return rss, fds, threads, len(kids), child_fds, tcp["established"], tcp["close_wait"], tcp["other"]


def main():
    if len(sys.argv) == 2:
        print("0," + ",".join(map(str, sample(int(sys.argv[1])))))
        return
    pid, interval, csv, stopfile = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = time.monotonic()
    with open(csv, "w") as out:
        out.write("seconds,rss_kib,fds,threads,workers,child_fds,tcp_established,tcp_close_wait,tcp_other\n")
        next_at = start
        while True:
            try:
                row = sample(pid)
            except (FileNotFoundError, ProcessLookupError):
                break
            out.write(f"{time.monotonic() - start:.1f}," + ",".join(map(str, row)) + "\n")
            out.flush()
            if os.path.exists(stopfile):
                break
            next_at += interval
            # Wakes early when the stop file appears, so that the last row is taken at once.
            while time.monotonic() < next_at and not os.path.exists(stopfile):
                time.sleep(min(0.2, max(0.0, next_at - time.monotonic())))


if __name__ == "__main__":
    main()
