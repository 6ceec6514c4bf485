#!/usr/bin/env bash
# The under-load check: every test of a build run again and again while every core is busy, so a
# test that passes only on a quiet machine fails here.
#   testing/under_load.sh [BUILD_DIR] [REPEATS]     (defaults: build, 20)
# BUSY=N starts N busy loops beside the tests (default: one per core; BUSY=0 when the machine is
# already loaded, by a parallel build for example). JOBS=N runs N tests at once (default: cores).
# LABEL=timing repeats only the tests that touch timing. A sanitizer build is made first with
# scripts/sanitize.sh (its folder: build-address-undefined, build-thread); its options are set
# here as there. Exit status: ctest's (0 when every test passed every time).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
repeats=${2:-20}
cores=$(nproc)
busy=${BUSY:-$cores}
jobs=${JOBS:-$cores}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  loops+=("$!")
done

args=(--output-on-failure -j "$jobs" --timeout 600 --repeat "until-fail:$repeats")
if [[ -n ${LABEL:-} ]]; then args+=(-L "$LABEL"); fi
cd "$build"
ctest "${args[@]}"
