#!/usr/bin/env python3
"""Latencies of the dialogue from callbotd's DEBUG2 log, per session:
  - utterance recognised and posted (the caller's end of speech plus the end-of-speech wait of
    15 quiet packets, which is protocol, not processing) -> the bot request taken up for sending;
  - bot answer decoded -> first command byte sent to the gateway (synthesis included).
With --since "YYYY/MM/DD HH:MM:SS.ffffff" first, only lines from then on count."""
import re
import statistics
import sys
from datetime import datetime

LINE = re.compile(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}) \S+ \[(\w+)\]\[(-?\d+)\]> (.*)$")
POST_RESULT = re.compile(r"Post STT Result\[\d+\] to Session\[(\d+)\]")


def when(stamp):
    return datetime.strptime(stamp, "%Y/%m/%d %H:%M:%S.%f")


def main(paths, since=None):
    posted, answered = {}, {}
    to_request, to_command = [], []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                m = LINE.match(raw.rstrip("\n"))
                if not m:
                    continue
                t, session, text = when(m.group(1)), int(m.group(3)), m.group(4)
                if since is not None and t < since:
                    continue
                r = POST_RESULT.search(text)
                if r:
                    posted[int(r.group(1))] = t
                elif text.startswith("Get http.Request Event") and session in posted:
                    to_request.append((t - posted.pop(session)).total_seconds() * 1000)
                elif text == "URL: process":
                    answered[session] = t
                elif text.startswith("Sent TTS header") and session in answered:
                    to_command.append((t - answered.pop(session)).total_seconds() * 1000)
    for name, values in (("end of utterance -> bot request", to_request),
                         ("bot answer -> first command byte", to_command)):
        if values:
            values.sort()
            p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
            print(f"latency {name}: {len(values)} samples, median {statistics.median(values):.1f} ms, "
                  f"p95 {p95:.1f} ms, max {values[-1]:.1f} ms")


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--since":
        main(args[2:], when(args[1]))
    else:
        main(args)
