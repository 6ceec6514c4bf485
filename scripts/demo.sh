#!/usr/bin/env bash
# The demo: from a fresh checkout, installs what is missing, builds, and then on this machine only
# (everything on loopback):
#   - starts botsim, a scripted bot platform (tools/botsim/scripts/cards.txt: a menu whose
#     branches are chosen by the words the bot heard),
#   - starts callbotd on the demo home (demo/: SPHINX recogniser listening for cards, ESPEAK
#     synthesizer),
#   - places one call with callsim, the gateway simulator, whose caller speaks real recorded
#     phrases of Debian's pocketsphinx-testdata (16 kHz, taken down to the telephone's 8 kHz by
#     callsim): a card, a sentence that is not a card (rejected), another card,
#   - prints the dialogue (what the caller said, what the bot heard, what it answered) and where
#     the announcements were saved, and stops what it started.
#   - prints the call's record as the console's API gives it (KEEP=1: leaves botsim and callbotd
#     running, for a look at the console, http://127.0.0.1:18081/console; Ctrl-C ends them).
# Exits 0 when the call reached its end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target callbotd botsim callsim

home="$root/demo"
out="$home/out"
rm -rf "$out"
mkdir -p "$out/audio"
config="$home/config/vekbot.xml"
bot_port=$(sed -n 's/.*<BOT [^>]*port="\([0-9]*\)".*/\1/p' "$config" | head -n 1)

pids=()
stop_all() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT

wait_for() {  # wait_for FILE TEXT PID: until FILE contains TEXT, or PID ends (fail)
  for _ in $(seq 1 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { cat "$1"; echo "demo: a process ended early" >&2; return 1; }
    sleep 0.05
  done
  cat "$1"; echo "demo: timed out waiting for '$2' in $1" >&2; return 1
}

echo "== bot platform simulator on port $bot_port"
"$build/tools/botsim/botsim" --port "$bot_port" --script tools/botsim/scripts/cards.txt \
  --log "$out/botsim.log" >"$out/botsim.out" 2>&1 &
pids+=($!)

echo "== callbotd (ZIVAZ_ROOT=$home)"
(cd "$out" && ZIVAZ_ROOT="$home" exec "$root/$build/service/callbotd/callbotd") \
  >"$out/callbotd.out" 2>&1 &
pids+=($!)
wait_for "$out/callbotd.out" "Speech Engines" "${pids[1]}"
sed -n '1,3p;/Call Signal Port/,$p' "$out/callbotd.out"

# What the caller says, turn by turn: recordings and their transcripts.
data=/usr/share/pocketsphinx/test/data
said=(
  "$data/cards/001.wav|ten of clubs"
  "$data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav|he was not an ill disposed young man"
  "$data/cards/003.wav|seven of clubs"
)
say=()
for turn in "${said[@]}"; do say+=(--say "${turn%%|*}"); done

echo "== one call through the gateway simulator"
status=0
"$build/tools/callsim/callsim" --config "$config" --agents agent01 --out "$out/audio" \
  "${say[@]}" --timeout 90 || status=$?

echo
echo "== the dialogue"
# botsim logs each request (talkText: what the recogniser heard) and the announcement it answered.
mapfile -t heard < <(sed -n 's/.*talkText="\([^"]*\)".*/\1/p' "$out/botsim.log")
mapfile -t answered < <(sed -n 's/.*announceMents="\([^"]*\)".*/\1/p; s/.*announcement="\([^"]*\)".*/\1/p' "$out/botsim.log")
echo "bot:    ${answered[0]:-}"
for i in "${!said[@]}"; do
  echo "caller: \"${said[$i]#*|}\"  ($(basename "${said[$i]%%|*}"))"
  h=${heard[$((i + 1))]:-}
  echo "heard:  ${h:-(nothing: the recogniser rejected it)}"
  echo "bot:    ${answered[$((i + 1))]:-}"
done
echo
echo "== the bot platform's log ($out/botsim.log)"
cat "$out/botsim.log" 2>/dev/null || true
echo
echo "== announcements saved as WAV in $out/audio:"
ls -1 "$out/audio"
echo "== the service's log: $home/log/, recordings of the caller: $out/voice/ (VOICESAVE PATH is taken from the working directory)"
echo
echo "== the call's record (GET http://127.0.0.1:18081/api/calls, then /api/calls/{callId})"
for _ in $(seq 1 100); do  # the writer writes it within a moment of the call's end
  call_id=$(curl -sf 'http://127.0.0.1:18081/api/calls?limit=1' |
    python3 -c 'import json, sys; c = json.load(sys.stdin)["calls"]; print(c[0]["callId"] if c and c[0]["endCause"] != "in-progress" else "")' 2>/dev/null || true)
  [ -z "$call_id" ] || break
  sleep 0.1
done
if [ -n "$call_id" ]; then
  curl -sf "http://127.0.0.1:18081/api/calls/$call_id" >"$out/call.json"
  python3 - "$out/call.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
print("call %s: caller %s, agent %s, %.1f s, ended %s" % (c["callId"], c["caller"], c["agent"], c["durationMs"] / 1000, c["endCause"]))
for t in c["turns"]:
    said = "caller said %r, " % t["text"] if t["cause"] != "init" else ""
    waited = "waited %d ms, " % t["waitMs"] if t["waitMs"] >= 0 else ""  # -1: no caller to wait
    print("  turn %d (%s): %s%sbot %d ms -> %s %r" % (t["n"], t["cause"], said, waited, t["botMs"], t["action"], t["announcement"]))
PY
else
  echo "demo: the call's record did not appear in the console's API" >&2
  status=1
fi
if [ "${KEEP:-}" = 1 ]; then
  echo "== KEEP=1: botsim and callbotd keep running; the console: http://127.0.0.1:18081/console (Ctrl-C ends them)"
  wait
fi

stop_all
trap - EXIT
if [ "$status" -ne 0 ]; then
  echo "demo: the call did not reach its end (callsim exit status $status)" >&2
  exit "$status"
fi
echo "== demo finished: the call went greeting -> a card -> not a card -> a card -> end"
