#!/usr/bin/env bash
# Requests per second of the built-in scenario bot over keep-alive connections, driven by wrk.
#   bench/scenario_bot/run.sh <build-dir> [seconds] [connections] [threads]
#     Starts scenario_bot_server on a free loopback port (once without and once with its log
#     file), runs wrk with post.lua against it, and stops the server.
#   bench/scenario_bot/run.sh --versus-go <build-dir> [seconds] [connections] [threads] [rounds]
#     Side by side with Go's net/http: builds gobot/ (needs `go`, Debian's golang-go), starts it
#     and scenario_bot_server, and runs wrk with hangup.lua (the same HANGUP turn, answered with the
#     same bytes by both) against each in alternating rounds (default 3). Prints every round, the
#     median of each and the ratio of the medians; first with logging off on both, then with both
#     writing the same three lines per request to a file (the daemon's log at INFO, Go's `log`
#     package), each with the median p99 latency.
#
# Environment: CORES=<cpu list> runs the servers on those CPUs only and WRK_CORES=<cpu list> runs
# wrk on those (taskset -c; e.g. CORES=12,13 WRK_CORES=10,11 for the two-CPU figures).
# WRK_FIFO=<priority> runs wrk under the real-time FIFO policy (chrt -f; needs root): when wrk
# shares its CPUs with other work, a preempted wrk thread holds its connections' requests for
# milliseconds, and the p99 and the rate measure wrk's waits rather than the servers'.
set -euo pipefail
versus=""
if [ "${1:-}" = "--versus-go" ]; then versus=1; shift; fi
build=${1:?usage: run.sh [--versus-go] <build-dir> [seconds] [connections] [threads] [rounds]}
secs=${2:-10}
conns=${3:-32}
threads=${4:-2}
rounds=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")
wrk_pin=()
[ -n "${WRK_CORES:-}" ] && wrk_pin=(taskset -c "$WRK_CORES")
[ -n "${WRK_FIFO:-}" ] && wrk_pin=(chrt -f "$WRK_FIFO" "${wrk_pin[@]}")
server="$build/bench/scenario_bot/scenario_bot_server"
command -v wrk >/dev/null || { echo "wrk is missing (scripts/deps.sh installs it)"; exit 1; }
[ -x "$server" ] || { echo "build the target scenario_bot_server first"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start <output file> <command...>: runs a server that prints "listening on 127.0.0.1:<port>"
# and sets $port.
start() {
  local out=$1; shift
  "$@" >"$out" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "server did not start: $*"; cat "$out"; exit 1
}

stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}

# rate <port> <script>: one wrk round; prints its summary line and leaves the rate in $rate and
# the p99 latency (ms) in $p99.
rate() {
  local line
  line=$(timeout $((secs + 20)) "${wrk_pin[@]}" wrk -t"$threads" -c"$conns" -d"${secs}s" --timeout 5s \
    -s "$2" "http://127.0.0.1:$1/platform/api/call/process" | tail -n 1)
  echo "$line"
  case "$line" in *"errors: 0") ;; *) echo "wrk reported errors"; exit 1 ;; esac
  rate=$(echo "$line" | sed -n 's/^requests\/s: \([0-9]*\).*/\1/p')
  p99=$(echo "$line" | sed -n 's/.*p99: \([0-9.]*\) ms.*/\1/p')
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ -z "$versus" ]; then
  for mode in discarded file; do
    args=(--seconds $((secs + 30)))
    label="scenario bot, log discarded"
    if [ "$mode" = file ]; then args+=(--log "$work/log"); label="scenario bot, log file at INFO"; fi
    start "$work/out" "${pin[@]}" "$server" "${args[@]}"
    echo "== $label: wrk -t$threads -c$conns -d${secs}s"
    rate "$port" "$here/post.lua"
    stop_all
  done
  exit 0
fi

command -v go >/dev/null || { echo "go is missing (scripts/deps.sh installs golang-go)"; exit 1; }
(cd "$here/gobot" && go build -o "$work/gobot" .)
total=$(((secs + 3) * rounds * 2 + 30))
for mode in off file; do
  daemon_args=(--seconds "$total")
  go_args=()
  label="logging off on both"
  if [ "$mode" = file ]; then
    mkdir -p "$work/daemon-log"
    daemon_args+=(--log "$work/daemon-log")
    go_args=(-log "$work/go.log")
    label="both write the same three lines per request to a file (daemon INFO, Go's log package)"
  fi
  start "$work/daemon.out" "${pin[@]}" "$server" "${daemon_args[@]}"
  daemon_port=$port
  start "$work/go.out" "${pin[@]}" "$work/gobot" "${go_args[@]}"
  go_port=$port
  echo "== HANGUP turn side by side, $label: wrk -t$threads -c$conns -d${secs}s, $rounds alternating rounds"
  daemon_rates=(); go_rates=(); daemon_p99=(); go_p99=()
  for r in $(seq "$rounds"); do
    echo -n "round $r daemon:  "; rate "$daemon_port" "$here/hangup.lua"; daemon_rates+=("$rate"); daemon_p99+=("$p99")
    echo -n "round $r net/http: "; rate "$go_port" "$here/hangup.lua"; go_rates+=("$rate"); go_p99+=("$p99")
  done
  d=$(median "${daemon_rates[@]}")
  g=$(median "${go_rates[@]}")
  echo "median requests/s ($mode): daemon $d (p99 $(median "${daemon_p99[@]}") ms), Go net/http $g (p99 $(median "${go_p99[@]}") ms), ratio $(awk -v d="$d" -v g="$g" 'BEGIN {printf "%.2f", d / g}')"
  if [ "$mode" = file ]; then
    echo "log lines written: daemon $(cat "$work"/daemon-log/* | grep -c '\]> ' || true), Go $(grep -c '\]> ' "$work/go.log" || true)"
  fi
  stop_all
done
