#!/usr/bin/env bash
# Requests per second of the built-in scenario bot over keep-alive connections, driven by wrk.
#   bench/scenario_bot/run.sh <build-dir> [seconds] [connections] [threads]
# Starts scenario_bot_server on a free loopback port (once without and once with its log file),
# runs wrk with post.lua against it, and stops the server.
set -euo pipefail
build=${1:?usage: run.sh <build-dir> [seconds] [connections] [threads]}
secs=${2:-10}
conns=${3:-32}
threads=${4:-2}
here=$(cd "$(dirname "$0")" && pwd)
server="$build/bench/scenario_bot/scenario_bot_server"
command -v wrk >/dev/null || { echo "wrk is missing (scripts/deps.sh installs it)"; exit 1; }
[ -x "$server" ] || { echo "build the target scenario_bot_server first"; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

run_one() {
  local label=$1; shift
  "$server" --seconds $((secs + 30)) "$@" >"$work/out" 2>&1 &
  pid=$!
  local port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "server did not start"; cat "$work/out"; exit 1; }
  echo "== $label: wrk -t$threads -c$conns -d${secs}s"
  timeout $((secs + 20)) wrk -t"$threads" -c"$conns" -d"${secs}s" --timeout 5s \
    -s "$here/post.lua" "http://127.0.0.1:$port/platform/api/call/process" | tail -n 4
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}

run_one "scenario bot, log discarded"
run_one "scenario bot, log file at INFO" --log "$work/log"
