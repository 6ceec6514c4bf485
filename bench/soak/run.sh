#!/usr/bin/env bash
# Soak of the daemon: starts botsim and callbotd with CALLS sessions on loopback and places CALLS
# simultaneous calls with callsim, round after round, until DURATION is over. Every INTERVAL the
# daemon's resident memory, open descriptors, threads and TCP sockets by state are written to
# soak.csv. At the end it checks that every call reached its end, that the bot saw every turn
# (botsim's request count against callsim's calls and turns), and that the load left no socket in
# CLOSE-WAIT, no descriptor and no thread behind; it prints the figures and exits 1 when a check
# fails. Sockets that the speech workers hold count as the daemon's. Pools that start on first use
# (recognition threads, speech workers) are running after the first round, so descriptors and
# threads left behind are counted against the daemon idle after that round ("warm"), and the
# figures at start are shown beside them.
#
#   bench/soak/run.sh [build dir] [calls, default 256] [duration, default 30m] [interval, default 10s]
#
# Durations take a unit: 90s, 5m, 1h (a bare number is seconds).
# Environment: OUT=<dir> keeps soak.csv, idle-rows.csv (start, warm, after), the logs and the
# outputs there (default: a temporary folder, removed at the end); LOG_LEVEL (default INFO); WARMUP
# (default: half the duration, at least 60 s) is left out of the memory slope, since malloc's
# arenas take a while to settle; MAX_SLOPE (MiB/min, default 0.5) bounds it; FD_SLACK (default 0)
# descriptors may remain above the idle count; DAEMON_ENV is added to the daemon's environment
# (e.g. DAEMON_ENV="MALLOC_ARENA_MAX=16" to see more malloc arenas than the two the daemon limits
# itself to).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
calls=${2:-256}
seconds() {
  case "$1" in
    *h) echo $((${1%h} * 3600)) ;; *m) echo $((${1%m} * 60)) ;; *s) echo "${1%s}" ;; *) echo "$1" ;;
  esac
}
duration=$(seconds "${3:-30m}")
interval=$(seconds "${4:-10s}")
warmup=${WARMUP:-$((duration / 2 > 60 ? duration / 2 : 60))}
[ "$calls" -ge 1 ] && [ "$duration" -ge 1 ] && [ "$interval" -ge 1 ] ||
  { echo "calls, duration and interval must be positive" >&2; exit 2; }

if [ -n "${OUT:-}" ]; then
  mkdir -p "$OUT"
  work=$(cd "$OUT" && pwd)
  keep=1
else
  work=$(mktemp -d)
  keep=0
fi
pids=()
cleanup() {
  touch "$work/sampler.stop"
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
bot=$(free_port); http=$(free_port); cs=$(free_port); voice=$(free_port); cmd=$(free_port)

rm -rf "$work/config" "$work/run" "$work/log" "$work/sampler.stop"
mkdir -p "$work/config" "$work/run"
{
  echo "<ZIVAZ version=\"1\">"
  echo "<LOG><PATH>log</PATH><LEVEL>${LOG_LEVEL:-INFO}</LEVEL><OUTPUT>FILE</OUTPUT></LOG>"
  echo "<SERVER channels=\"$calls\"><CALLSIGNAL port=\"$cs\" ip=\"127.0.0.1\"/><VOICE port=\"$voice\" ip=\"127.0.0.1\"/></SERVER>"
  echo "<VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
  echo "<HTTP value=\"true\" port=\"$http\"/>"
  echo "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"/>"
  echo "<VGWCOMMAND ip=\"127.0.0.1\" port=\"$cmd\"/>"
  for i in $(seq 0 $((calls - 1))); do
    printf '<AGENT name="agent%03d" action="voicegateway"><BOT ip="127.0.0.1" port="%d" url1="/info" url2="/platform/api/call/process"/></AGENT>\n' "$i" "$bot"
  done
  echo "</ZIVAZ>"
} >"$work/config/vekbot.xml"

"$build/tools/botsim/botsim" --port "$bot" --script "$root/tools/botsim/scripts/demo.txt" --quiet \
  >"$work/botsim.out" 2>&1 &
botsim=$!
pids+=($botsim)
(cd "$work/run" && exec env ${DAEMON_ENV:-} VEK_ESPEAK_WORKER="$build/service/tts/vek-espeak-worker" \
  ZIVAZ_ROOT="$work" "$build/service/callbotd/callbotd") >"$work/callbotd.out" 2>&1 &
daemon=$!
pids+=($daemon)
for _ in $(seq 1 200); do grep -q "Speech Engines" "$work/callbotd.out" 2>/dev/null && break; sleep 0.05; done
kill -0 "$daemon" 2>/dev/null || { echo "callbotd did not start" >&2; tail "$work/callbotd.out" >&2; exit 1; }
sleep 2
start=$(python3 "$root/bench/soak/sample.py" "$daemon")

python3 "$root/bench/soak/sample.py" "$daemon" "$interval" "$work/soak.csv" "$work/sampler.stop" &
sampler=$!
pids+=($sampler)

agents=$(python3 -c "print(','.join(f'agent{i:03d}' for i in range($calls)))")
echo "soak: $calls calls at once for ${duration}s, a sample every ${interval}s (csv: $work/soak.csv)"
: >"$work/summaries.txt"
end=$(($(date +%s) + duration))
round=0
status=0
while [ "$(date +%s)" -lt "$end" ]; do
  round=$((round + 1))
  rc=0
  "$build/tools/callsim/callsim" --config "$work/config/vekbot.xml" --agents "$agents" \
    --calls "$calls" --fast --timeout 180 >"$work/callsim.out" 2>&1 || rc=$?
  grep -E "^(summary|turns|failures):" "$work/callsim.out" >>"$work/summaries.txt" || true
  if [ "$round" -eq 1 ]; then
    sleep "${SETTLE:-3}"
    warm=$(python3 "$root/bench/soak/sample.py" "$daemon")
  fi
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "round $round: callsim exit status $rc" >&2
    tail -5 "$work/callsim.out" >&2
    [ "$rc" -eq 2 ] && break
    cp "$work/callsim.out" "$work/callsim.failed.$round.out"
  fi
done
# The calls' ends reach the sessions after callsim has hung up: the idle figures are taken once
# the daemon has had a moment to reset them.
sleep "${SETTLE:-3}"
after=$(python3 "$root/bench/soak/sample.py" "$daemon")
# What is left open, for a look when a check fails.
ls -l "/proc/$daemon/fd" >"$work/fds-after.txt" 2>&1 || true
ss -tanp 2>/dev/null | grep "pid=$daemon," >"$work/tcp-after.txt" || true
memory=$(python3 "$root/bench/soak/memory.py" "$daemon" || true)
printf '%s\n' "$start" "${warm:-$start}" "$after" >"$work/idle-rows.csv"
touch "$work/sampler.stop"
wait "$sampler" || true
kill -TERM "$botsim"
wait "$botsim" || true

echo "callbotd soak: $calls calls at once, $round rounds in ${duration}s (TEST recogniser, ESPEAK synthesizer, callsim --fast, log ${LOG_LEVEL:-INFO}${DAEMON_ENV:+, $DAEMON_ENV})"
python3 "$root/bench/soak/summary.py" "$work/soak.csv" "$work/summaries.txt" "$work/botsim.out" \
  "$start" "${warm:-$start}" "$after" "$warmup" "${MAX_SLOPE:-0.5}" "${FD_SLACK:-0}" || status=1
echo "after the load, $memory"
exit "$status"
