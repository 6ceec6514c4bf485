#!/usr/bin/env bash
# The SPHINX recogniser's table (word errors, real-time factor, rejections, memory) and the
# one-core load run: CALLS grammar-mode calls at once for SECS seconds on CPU core CORE.
#   bench/recognition/run.sh [CALLS=20] [SECS=20] [CORE=0]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
calls=${1:-20}; secs=${2:-20}; core=${3:-0}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_recognition >/dev/null
bench="$build/bench/recognition/bench_recognition"
# asrclient's alignment says "Distance is N:" for every pair it scores.
"$bench" table 2>/dev/null | grep -v '^Distance is'
echo
taskset -c "$core" "$bench" load "$calls" "$secs" | grep -v '^Distance is'
