#!/usr/bin/env python3
"""Reads a Prometheus text exposition on standard input with the reference client's parser and
prints one line per sample: name, labels as k=v joined by commas (sorted; "-" for none), value. Exits 1 when the
parser refuses the text. Also prints "family <name> <type>" for each family, with its help text
checked to be present."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        for family in text_string_to_metric_families(text):
            if not family.documentation:
                print(f"no help for {family.name}", file=sys.stderr)
                return 1
            print(f"family {family.name} {family.type}")
            for s in family.samples:
                labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items())) or "-"
                print(f"sample {s.name} {labels} {s.value!r}")
    except Exception as e:  # the parser's own errors are plain exceptions
        print(f"parse error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
