#!/usr/bin/env bash
# The SPHINX recogniser's word errors end to end through the daemon's path (callsim's caller, the
# call sessions' end-pointer, the engine, botsim), vad and energy end-pointer, grammar and whole
# vocabulary, beside the same recordings decoded offline: one Markdown row each.
#   bench/recognition/run_e2e.sh        (VERBOSE=1: also what the bot heard per recording)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_e2e >/dev/null
bench="$build/bench/recognition/bench_e2e"
echo "| mode | end-pointer | recordings | words | WER % end to end | sub / del / ins | rejected | WER % offline | sub / del / ins |"
echo "|---|---|---:|---:|---:|---|---:|---:|---|"
for mode in grammar vocabulary; do
  for endpoint in vad energy; do
    out=$("$bench" "$endpoint" "$mode" 2>/dev/null)
    if [[ -n "${VERBOSE:-}" ]]; then grep '^  ' <<<"$out" >&2; fi
    grep '^|' <<<"$out"
  done
done
