#!/usr/bin/env python3
"""Summarises a soak: the sampler's CSV, callsim's summaries and botsim's request count.

    summary.py CSV CALLSIM_SUMMARIES BOTSIM_OUT START_ROW WARM_ROW AFTER_ROW WARMUP_SECONDS \
               MAX_SLOPE FD_SLACK

START_ROW, WARM_ROW and AFTER_ROW are single CSV rows (without the header) taken with the daemon
idle: at start, after the first round (its pools started) and after the load. Prints the figures and exits 1 when a check fails: a call that failed, a bot
request count that differs from what the calls did, sockets left in CLOSE-WAIT or descriptors left
open after the load, or resident memory rising faster than MAX_SLOPE MiB per minute.
"""
import csv
import re
import sys


def slope(points):
    """Least-squares slope of (x, y) points; 0 for fewer than two."""
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def main():
    csv_path, summaries, botsim_out, start_row, warm_row, after_row = sys.argv[1:7]
    warmup, max_slope, fd_slack = float(sys.argv[7]), float(sys.argv[8]), int(sys.argv[9])
    rows = [{k: float(v) for k, v in r.items()} for r in csv.DictReader(open(csv_path))]
    names = ["seconds", "rss_kib", "fds", "threads", "workers", "child_fds", "tcp_established",
             "tcp_close_wait", "tcp_other"]
    start = dict(zip(names, map(float, start_row.split(","))))
    before = dict(zip(names, map(float, warm_row.split(","))))
    after = dict(zip(names, map(float, after_row.split(","))))

    rounds = calls = ok = turns = 0
    for line in open(summaries):
        if m := re.match(r"summary: calls (\d+), ok (\d+), failed (\d+)", line):
            rounds += 1
            calls += int(m[1])
            ok += int(m[2])
        elif m := re.match(r"turns: (\d+)", line):
            turns += int(m[1])
    served = None
    for line in open(botsim_out):
        if m := re.search(r"stopped after (\d+) requests in (\d+) calls", line):
            served = int(m[1])
    expected = calls + turns  # the call start's request, then one per turn

    failures = []
    mib = lambda kib: kib / 1024
    print(f"rounds {rounds}, calls {calls} (ok {ok}), turns {turns}; "
          f"bot requests {served} (expected {expected}: one per call start and one per turn)")
    if ok != calls or calls == 0:
        failures.append(f"{calls - ok} of {calls} calls failed")
    if served != expected:
        failures.append(f"the bot saw {served} requests, the calls made {expected}")

    rss = [r["rss_kib"] for r in rows]
    late = [(r["seconds"] / 60, mib(r["rss_kib"])) for r in rows if r["seconds"] >= warmup]
    rise = slope(late)
    print(f"resident: first {mib(rss[0]):.1f} MiB, last {mib(rss[-1]):.1f} MiB, "
          f"max {mib(max(rss)):.1f} MiB; slope after {warmup:.0f} s of warm-up "
          f"{rise:+.3f} MiB/min over {len(late)} samples")
    # The slope in each fifth of the run shows whether the growth settles.
    end = rows[-1]["seconds"]
    fifths = []
    for i in range(5):
        part = [(r["seconds"] / 60, mib(r["rss_kib"])) for r in rows
                if i * end / 5 <= r["seconds"] < (i + 1) * end / 5]
        if len(part) >= 3:
            fifths.append(f"{slope(part):+.2f}")
    if fifths:
        print(f"resident slope by fifth of the run (MiB/min): {' '.join(fifths)}")
    if len(late) >= 2 and rise > max_slope:
        failures.append(f"resident memory rises {rise:.3f} MiB/min (limit {max_slope})")
    for key, what in (("fds", "descriptors"), ("threads", "threads")):
        print(f"{what}: at start {start[key]:.0f}, after the first round {before[key]:.0f}, "
              f"after the load {after[key]:.0f}, max {max(r[key] for r in rows):.0f}")
    print(f"speech workers: {after['workers']:.0f}, holding {after['child_fds']:.0f} descriptors "
          f"after the load (max {max(r['child_fds'] for r in rows):.0f})")
    print(f"tcp sockets after the load: established {after['tcp_established']:.0f}, "
          f"CLOSE-WAIT {after['tcp_close_wait']:.0f}, other {after['tcp_other']:.0f}; "
          f"max CLOSE-WAIT during the load {max(r['tcp_close_wait'] for r in rows):.0f}")
    if after["tcp_close_wait"] > 0:
        failures.append(f"{after['tcp_close_wait']:.0f} sockets in CLOSE-WAIT after the load")
    if after["tcp_established"] > 0:
        failures.append(f"{after['tcp_established']:.0f} connections still open after the load")
    # A worker has its channel and the standard descriptors; anything more is the service's.
    if after["child_fds"] > 4 * after["workers"]:
        failures.append(f"the speech workers hold {after['child_fds']:.0f} descriptors")
    # The speech workers start on first use; the service keeps one channel to each.
    grown = after["fds"] - before["fds"] - (after["workers"] - before["workers"])
    if grown > fd_slack:
        failures.append(f"{grown:.0f} descriptors more after the load (beside the workers' channels)")
    if after["threads"] > before["threads"]:
        failures.append(f"{after['threads'] - before['threads']:.0f} threads more after the load")
    for f in failures:
        print(f"FAILED: {f}")
    print("soak: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
