#!/usr/bin/env bash
# A sanitizer build of the whole tree and the test suite run on it:
#   scripts/sanitize.sh address,undefined   AddressSanitizer (with leak checks) and
#                                           UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread              ThreadSanitizer
# Any single sanitizer (address, undefined, thread) works too. CI (.ci/run) runs
# address,undefined after the normal suite; the thread run is outside CI. The build goes
# to build-<sanitizers, joined by '-'> unless BUILD_DIR names another folder; benchmarks are not
# built (the suite does not run them). A report fails the test that triggered it.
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
exec bash scripts/test.sh -DVEK_SANITIZE="$sanitizers" -DVEK_BENCH=OFF
