#!/usr/bin/env bash
# A sanitizer build of the whole tree and the test suite run on it:
#   scripts/sanitize.sh address,undefined   AddressSanitizer (with leak checks) and
#                                           UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread              ThreadSanitizer (data races, lock order, threads
#                                           still running at exit)
# Any single sanitizer (address, undefined, thread) works too. CI (.ci/run) runs both after the
# normal suite. The build goes to build-<sanitizers, joined by '-'> unless BUILD_DIR names another
# folder; benchmarks are not built (the suite does not run them). A report fails the test that
# triggered it. No report is suppressed: a report is fixed where it arises.
# REPEAT_TIMING=N: after the suite, the tests labelled `timing` (real sockets, waits, time-outs)
# run again, each up to N times until it fails, so that a test that passes only when its timing is
# lucky fails in CI when it is written.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=${1:-}
case "$sanitizers" in
  address | undefined | thread | address,undefined) ;;
  *)
    echo "usage: $0 address,undefined|address|undefined|thread" >&2
    exit 2
    ;;
esac

export BUILD_DIR=${BUILD_DIR:-build-${sanitizers//,/-}}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
bash scripts/test.sh -DVEK_SANITIZE="$sanitizers" -DVEK_BENCH=OFF
repeats=${REPEAT_TIMING:-0}
if ((repeats > 0)); then
  echo "== the tests labelled timing, each up to $repeats times more ($sanitizers)"
  cd "$BUILD_DIR"
  ctest --output-on-failure -j "$(nproc)" --timeout 600 -L timing --repeat "until-fail:$repeats"
fi
