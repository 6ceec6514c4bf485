#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for SECONDS seconds, starting from its seed corpus, then prints the executions and the
# coverage (edges, features) each reached:
#   scripts/fuzz.sh SECONDS [TARGET...]
# A target's seeds are fuzz/<folder>/corpus/<target>/ when its folder holds several targets, else
# fuzz/<folder>/corpus/. The seeds are copied to a temporary folder first: the tracked corpora are
# never written. Findings (crash-*, leak-*, timeout-*) are kept in BUILD_DIR/fuzz-findings.
# BUILD_DIR chooses the build folder (default: build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
shift

build=$(realpath -m "${BUILD_DIR:-build-fuzz}")  # absolute: the targets run from another folder
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_FUZZ=ON \
  -DVEK_SANITIZE=address,undefined -DVEK_TESTS=OFF -DVEK_BENCH=OFF >/dev/null

# Every target, with the folder that declares it.
declare -A folder_of=()
while IFS=: read -r file line; do
  name=$(sed -E 's/.*vek_add_fuzzer\(([A-Za-z0-9_]+).*/\1/' <<<"$line")
  folder_of[$name]=$(dirname "$file")
done < <(grep -H "vek_add_fuzzer(" fuzz/*/CMakeLists.txt)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(printf '%s\n' "${!folder_of[@]}" | sort)
fi
for t in "${targets[@]}"; do
  [ -n "${folder_of[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"
status=0
printf '%-22s %12s %8s %8s %8s  %s\n' target execs exec/s edges features result
for t in "${targets[@]}"; do
  dir=${folder_of[$t]}
  seeds="$dir/corpus/$t"
  [ -d "$seeds" ] || seeds="$dir/corpus"
  corpus="$work/$t"
  mkdir -p "$corpus"
  [ -d "$seeds" ] && find "$seeds" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
  log="$work/$t.log"
  if ! cmake --build "$build" -j "$(nproc)" --target "$t" >"$log" 2>&1; then
    printf '%-22s %12s %8s %8s %8s  %s\n' "$t" - - - - "BUILD FAILED"
    grep -E "error" "$log" | head -n 5 >&2
    status=1
    continue
  fi
  program=$(find "$build/fuzz" -type f -name "$t" -perm -u+x | head -n 1)
  # A folder's dictionary (fuzz/<folder>/*.dict), when it has one.
  dict=()
  for d in "$dir"/*.dict; do [ -f "$d" ] && dict=(-dict="$PWD/$d"); done
  result=ok
  (cd "$findings" && "$program" -max_total_time="$seconds" -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$t-" "$corpus" >"$log" 2>&1) || { result=FAILED; status=1; }
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  edges=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  features=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  printf '%-22s %12s %8s %8s %8s  %s\n' "$t" "${execs:--}" "${rate:--}" "${edges:--}" \
    "${features:--}" "$result"
  if [ "$result" != ok ]; then
    tail -n 30 "$log" >&2
  fi
done
exit $status
