#!/usr/bin/env bash
# The under-load check: every test of a build run again and again while every core is busy, so a
# test that passes only on a quiet machine fails here.
#   testing/under_load.sh [--cpus LIST] [BUILD_DIR] [REPEATS] [CTEST_ARG...]
#                                                  (defaults: all cores, build, 20)
# --cpus LIST (a CPU list as taskset takes it: 9,10 or 0-3,8) pins ctest, every test it starts
# and the busy loops to those cores, so a many-core machine plays a small one (--cpus 9,10: a
# 2-core machine); the core counts below are then the list's. BUSY=N starts N busy loops beside
# the tests (default: one per core, each pinned to its core under --cpus; BUSY=0 when the cores
# are already loaded, by a parallel build for example). JOBS=N runs N tests at once (default:
# cores). LABEL=timing repeats only the tests that touch timing. CTEST_ARG... go to ctest as
# they are (-R NAME, -E NAME). A sanitizer build is made first with scripts/sanitize.sh (its
# folder: build-address-undefined, build-thread); its options are set here as there.
# Exit status: ctest's (0 when every test passed every time).
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=
if [[ ${1:-} == --cpus ]]; then
  cpus=${2:?--cpus needs a CPU list}
  shift 2
elif [[ ${1:-} == --cpus=* ]]; then
  cpus=${1#--cpus=}
  shift
fi
build=${1:-build}
repeats=${2:-20}
shift $(($# < 2 ? $# : 2))

# The cores to run on, one number each: the --cpus list expanded, or every core.
cores_list=()
if [[ -n $cpus ]]; then
  IFS=, read -ra parts <<<"$cpus"
  for part in "${parts[@]}"; do
    if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
      for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do cores_list+=("$c"); done
    elif [[ $part =~ ^[0-9]+$ ]]; then
      cores_list+=("$part")
    else
      echo "$0: --cpus: not a CPU list: $cpus" >&2
      exit 2
    fi
  done
  pin=(taskset -c "$cpus")
else
  pin=()
fi
cores=${#cores_list[@]}
if ((cores == 0)); then cores=$(nproc); fi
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
  if ((${#cores_list[@]} > 0)); then
    taskset -pc "${cores_list[i % ${#cores_list[@]}]}" "$!" >/dev/null
  fi
done

args=(--output-on-failure -j "$jobs" --timeout 600 --repeat "until-fail:$repeats")
if [[ -n ${LABEL:-} ]]; then args+=(-L "$LABEL"); fi
cd "$build"
"${pin[@]}" ctest "${args[@]}" "$@"
