#!/usr/bin/env bash
# Load driver of the daemon: starts botsim and callbotd with SESSIONS sessions on loopback,
# measures the idle cost of the pool, then places CALLS simultaneous calls with callsim and
# reports CPU time and resident memory of callbotd per concurrent call and the dialogue's
# latencies (taken from the daemon's own log). With "scrape" as the fifth argument, GET /metrics is
# fetched ten times a second while the calls run, and the scrape count and the daemon's own counts
# are printed after them (compare callsim's latency line with a run without scraping).
#
#   bench/call_load/run.sh [build dir] [calls, default 64] [sessions, default 256] [idle seconds, default 10] [scrape]
#
# Environment: PACE=realtime paces the voice in real time (default: callsim --fast);
# TTS_CACHE=<MiB> sets the synthesis cache (0 turns it off; default: the service's default);
# LISTEN=vad|energy adds <LISTEN endpoint="..."/> (the listening of the sample configuration), and
# SILENCE=<ms> its silence attribute (the end-pointer's default otherwise); LOGLEVEL=<level> sets
# the daemon's log level (default DEBUG2, which the answer latencies are read from; at INFO the
# log holds none);
# CORES=<cpu list> runs botsim, callbotd and callsim on those CPUs only (taskset -c, e.g. CORES=0,1
# for the 2-core figures on a bigger machine); PERF=<file> records callbotd with `perf record -g`
# while the calls run (Debian package linux-perf; PERF_OPTS replaces its default "-g -F 999", e.g.
# "--call-graph dwarf -F 200" where the frame pointers are missing); RECORDS=sqlite|postgresql keeps the call
# records (PostgreSQL: a server of the run's own, testing/pg_server.sh) and counts them after
# the daemon's stop; WARM=1 places one call (--fast) before the measured ones, so that the
# synthesis cache holds the script's announcements (the latencies then count only the measured
# calls' answers; with RECORDS the warm-up call is among the records counted); KEEP=<dir> copies
# the daemon's log folder and callsim's output there before the run's files are removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
calls=${2:-64}
sessions=${3:-256}
idle_secs=${4:-10}
scrape=${5:-}
pace_flag=--fast
[ "${PACE:-fast}" = realtime ] && pace_flag=
listen_elem=
silence_attr=
[ -n "${SILENCE:-}" ] && silence_attr=" silence=\"$SILENCE\""
[ -n "${LISTEN:-}" ] && listen_elem="<LISTEN endpoint=\"$LISTEN\"$silence_attr/>"
cache_attr=
[ -n "${TTS_CACHE:-}" ] && cache_attr=" cache=\"$TTS_CACHE\""
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")
[ "$calls" -le "$sessions" ] || { echo "calls must not exceed sessions" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "${pgdir:-}" ] || { "$root/testing/pg_server.sh" stop "$pgdir" || true; rm -rf "$pgdir"; }
  [ -z "${KEEP:-}" ] || { mkdir -p "$KEEP" && cp -r "$work/log" "$work/callsim.out" "$KEEP"/ 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
bot=$(free_port); http=$(free_port); cs=$(free_port); voice=$(free_port); cmd=$(free_port)

mkdir -p "$work/config" "$work/run"
records_el=
case "${RECORDS:-}" in
sqlite) records_el="<RECORDS backend=\"sqlite\" path=\"$work/calls.db\"/>" ;;
postgresql)
  pgdir=$(mktemp -d)  # apart from $work: the server's user must reach it
  pg_port=$("$root/testing/pg_server.sh" start "$pgdir")
  pg_dsn="host=127.0.0.1 port=$pg_port user=callbot dbname=postgres password=$(cat "$pgdir/password")"
  records_el="<RECORDS backend=\"postgresql\" dsn=\"$pg_dsn\"/>"
  ;;
esac
{
  echo "<ZIVAZ version=\"1\">"
  echo "<LOG><PATH>log</PATH><LEVEL>${LOGLEVEL:-DEBUG2}</LEVEL><OUTPUT>FILE</OUTPUT></LOG>"
  echo "<SERVER channels=\"$sessions\"><CALLSIGNAL port=\"$cs\" ip=\"127.0.0.1\"/><VOICE port=\"$voice\" ip=\"127.0.0.1\"/></SERVER>"
  echo "<VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
  echo "<HTTP value=\"true\" port=\"$http\"/>"
  echo "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"$cache_attr/>"
  echo "<VGWCOMMAND ip=\"127.0.0.1\" port=\"$cmd\"/>"
  echo "$records_el"
  [ -n "$listen_elem" ] && echo "$listen_elem"
  for i in $(seq 0 $((sessions - 1))); do
    printf '<AGENT name="agent%03d" action="voicegateway"><BOT ip="127.0.0.1" port="%d" url1="/info" url2="/platform/api/call/process"/></AGENT>\n' "$i" "$bot"
  done
  echo "</ZIVAZ>"
} >"$work/config/vekbot.xml"

"${pin[@]}" "$build/tools/botsim/botsim" --port "$bot" --script "$root/tools/botsim/scripts/demo.txt" --quiet \
  >"$work/botsim.out" 2>&1 &
pids+=($!)
(cd "$work/run" && VEK_ESPEAK_WORKER="$build/service/tts/vek-espeak-worker" ZIVAZ_ROOT="$work" exec "${pin[@]}" "$build/service/callbotd/callbotd") >"$work/callbotd.out" 2>&1 &
daemon=$!
pids+=($daemon)
for _ in $(seq 1 200); do grep -q "Speech Engines" "$work/callbotd.out" 2>/dev/null && break; sleep 0.05; done
sleep 1

ticks=$(getconf CLK_TCK)
# callbotd's own CPU and that of its espeak-ng worker processes.
cpu_ticks() {
  local t=0 pid
  for pid in "$daemon" $(pgrep -P "$daemon" || true); do
    t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$t"
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$daemon/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$daemon/status"; }
# Each thread's CPU time so far (ns, from its schedstat: exact, where the stat ticks miss short runs).
thread_ns() { for t in /proc/"$daemon"/task/*; do read -r ns _ <"$t/schedstat" && echo "${t##*/} $ns"; done 2>/dev/null; }

t0=$(cpu_ticks); sleep "$idle_secs"; t1=$(cpu_ticks)
idle_rss=$(rss_kb)
idle_pct=$(python3 -c "print(f'{($t1-$t0)/$ticks/$idle_secs*100:.3f}')")

agents=$(python3 -c "print(','.join(f'agent{i:03d}' for i in range($calls)))")
peak=$idle_rss
( while kill -0 "$daemon" 2>/dev/null; do echo "$(rss_kb) $(threads)"; sleep 0.1; done ) >"$work/rss.txt" &
sampler=$!
scraper=""
if [ -n "$scrape" ]; then
  # Ten scrapes a second over one keep-alive connection (a Prometheus server scrapes every 15 s).
  python3 - "$http" "$work" <<'PY' &
import http.client, os, sys, time
port, work = int(sys.argv[1]), sys.argv[2]
conn, n = http.client.HTTPConnection("127.0.0.1", port, timeout=10), 0
while not os.path.exists(f"{work}/calls.done"):
    conn.request("GET", "/metrics")
    answer = conn.getresponse()
    answer.read()
    n += answer.status == 200
    time.sleep(0.1)
open(f"{work}/scrapes", "w").write(str(n))
PY
  scraper=$!
fi
profiler=""
if [ -n "${PERF:-}" ]; then
  # The CPUs rather than the process: the daemon starts threads as the calls come. Read it with
  # `perf report --comm callbotd,vek-espeak-work`.
  where=(-a)
  [ -n "${CORES:-}" ] && where=(-C "$CORES")
  perf record -q ${PERF_OPTS:--g -F 999} "${where[@]}" -o "$PERF" >"$work/perf.out" 2>&1 &
  profiler=$!
fi
since=""
if [ -n "${WARM:-}" ]; then
  "${pin[@]}" "$build/tools/callsim/callsim" --config "$work/config/vekbot.xml" --agents agent000 --calls 1 \
    --fast --timeout 60 >"$work/warm.out" 2>&1 || { echo "the warm-up call failed"; tail -5 "$work/warm.out"; exit 1; }
  sleep 0.5
  since=$(date +"%Y/%m/%d %H:%M:%S.%6N")
fi
thread_ns >"$work/threads0"
c0=$(cpu_ticks)
w0=$(date +%s.%N)
status=0
"${pin[@]}" /usr/bin/time -f "%U %S" -o "$work/callsim.time" \
  "$build/tools/callsim/callsim" --config "$work/config/vekbot.xml" --agents "$agents" --calls "$calls" \
  $pace_flag --timeout 180 >"$work/callsim.out" 2>&1 || status=$?
c1=$(cpu_ticks)
w1=$(date +%s.%N)
thread_ns >"$work/threads1"
kill "$sampler" 2>/dev/null || true
[ -z "$profiler" ] || { kill -INT "$profiler" 2>/dev/null || true; wait "$profiler" || true; }
touch "$work/calls.done"
[ -z "$scraper" ] || wait "$scraper"
peak=$(sort -n "$work/rss.txt" | tail -n 1 | cut -d' ' -f1)
peak_threads=$(cut -d' ' -f2 "$work/rss.txt" | sort -n | tail -n 1)

echo "callbotd load: $sessions sessions, $calls simultaneous calls (TEST recogniser, ESPEAK synthesizer, ${PACE:-fast}, cache ${TTS_CACHE:-default})"
echo "idle: CPU ${idle_pct}% of one core over ${idle_secs}s with every session free; resident ${idle_rss} KiB"
python3 - "$c0" "$c1" "$ticks" "$calls" "$idle_rss" "$peak" "$w0" "$w1" "$peak_threads" "$(cat "$work/callsim.time" 2>/dev/null | tail -n 1)" <<'PY'
import sys
c0, c1, ticks, calls, idle, peak, w0, w1, thr = map(float, sys.argv[1:10])
user_sys = list(map(float, sys.argv[10].split())) if len(sys.argv) > 10 and sys.argv[10] else []
cs = sum(user_sys) if user_sys else float("nan")
wall = w1 - w0
cpu = (c1 - c0) / ticks
print(f"calls: CPU {cpu * 1000 / calls:.1f} ms per call (whole dialogue, 3 announcements synthesized)")
print(f"load: wall {wall:.1f} s, callbotd {cpu / wall:.3f} core, callsim {cs / wall:.3f} core, peak threads {thr:.0f}")
print(f"memory: peak resident {peak:.0f} KiB, {(peak - idle) / calls:.1f} KiB per concurrent call above idle")
if user_sys:
    print(f"callsim: CPU {cs:.2f} s (user {user_sys[0]:.2f} s, system {user_sys[1]:.2f} s), {cs * 1000 / calls:.2f} ms per call")
PY
python3 - "$work/threads0" "$work/threads1" <<'PY'
import sys
before = dict(line.split() for line in open(sys.argv[1]))
spent = sorted((int(ns) - int(before.get(tid, 0)) for tid, ns in (l.split() for l in open(sys.argv[2]))), reverse=True)
total = sum(spent) or 1
busiest = ", ".join(f"{ns / 1e6:.0f}" for ns in spent[:4])
print(f"threads: {sum(ns > 0 for ns in spent)} of {len(spent)} ran during the calls; the 4 busiest {busiest} ms "
      f"({100 * sum(spent[:4]) / total:.0f}% of the daemon's own CPU), the others {sum(spent[4:]) / 1e6:.0f} ms")
PY
grep -E "^summary|^failures|^latency" "$work/callsim.out" || true
python3 "$root/bench/call_load/latency.py" ${since:+--since "$since"} "$work"/log/vekbot.log-* || true
if [ -n "$scrape" ]; then
  echo "scrapes of /metrics during the calls: $(cat "$work/scrapes")"
  curl -sf "http://127.0.0.1:$http/metrics" | grep -E '^callbotd_(calls_started_total|calls_ended_total\{how="bye"\}|bot_turns_total\{method="(INIT|STT|DTMF)"\}|response_latency_seconds_(sum|count)) ' || true
fi
if [ -n "$records_el" ]; then
  # The stop writes what is still queued; then the database is counted.
  kill -TERM "$daemon"
  wait "$daemon" 2>/dev/null || true
  if [ "$RECORDS" = sqlite ]; then
    counts=$(python3 -c "import sqlite3, sys; d = sqlite3.connect(sys.argv[1]); print(*d.execute('select (select count(*) from calls), (select count(*) from turns)').fetchone())" "$work/calls.db")
  else
    counts=$(PGPASSWORD=$(cat "$pgdir/password") psql -qtA -F' ' -h 127.0.0.1 -p "$pg_port" -U callbot -d postgres -c 'select (select count(*) from calls), (select count(*) from turns)')
  fi
  echo "records ($RECORDS): calls ${counts%% *}, turns ${counts##* }; drop warnings: $(cat "$work"/log/vekbot.log-* | grep -c 'Records: .*dropped' || true)"
fi
[ "$status" -eq 0 ] || { echo "callsim exit status $status"; tail -20 "$work/callsim.out"; exit 1; }
