#!/usr/bin/env bash
# The console in a real browser, on the real programs: botsim as the bot, callbotd with call
# records (SQLite) and its console on free loopback ports, callsim placing the calls, and
# console_test.mjs driving Debian's chromium through playwright-core.
#   console_browser_test.sh BUILD_DIR SCREENSHOT.png
set -euo pipefail
build=$(cd "$1" && pwd)
screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "console browser test: playwright-core is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
cs=$(free_port); voice=$(free_port); cmd=$(free_port); bot=$(free_port); console=$(free_port)
token="browser-$$-$RANDOM"

cat >"$work/bot.txt" <<'SCRIPT'
INIT STT bargeIn=N | Hello, this is the console test bot. How can I help?
STT DTMF maxDigit=4 | Thank you. Please enter your four digit customer number.
DTMF END | Thank you, goodbye.
@final | This call has already ended.
SCRIPT
"$build/tools/botsim/botsim" --script "$work/bot.txt" --port "$bot" --quiet >"$work/botsim.out" 2>&1 &
pids+=($!)

mkdir -p "$work/home/config"
agents=""
for i in 1 2 3 4; do
  agents+="<AGENT name=\"agent0$i\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"$bot\" url2=\"/platform/api/call/process\"/></AGENT>"
done
cat >"$work/home/config/vekbot.xml" <<XML
<ZIVAZ version="1.0">
  <LOG><PATH>log</PATH><LEVEL>INFO</LEVEL><OUTPUT>FILE</OUTPUT></LOG>
  <SERVER channels="4"><CALLSIGNAL port="$cs" ip="127.0.0.1"/><VOICE port="$voice" ip="127.0.0.1"/></SERVER>
  <VOICESAVE><SAVEYN>Y</SAVEYN><PATH>$work/home/voice</PATH></VOICESAVE>
  <HTTP value="false"/>
  <STT name="TEST"/>
  <TTS name="ESPEAK" voice="en"/>
  <VGWCOMMAND ip="127.0.0.1" port="$cmd"/>
  $agents
  <RECORDS backend="sqlite" path="data/calls.db"/>
  <CONSOLE ip="127.0.0.1" port="$console" token="$token"/>
</ZIVAZ>
XML
(cd "$work" && ZIVAZ_ROOT="$work/home" exec "$build/service/callbotd/callbotd") >"$work/callbotd.out" 2>&1 &
pids+=($!)
# Ready once the console answers.
for _ in $(seq 1 300); do
  if curl -sf -o /dev/null "http://127.0.0.1:$console/console"; then break; fi
  if ! kill -0 "${pids[1]}" 2>/dev/null; then cat "$work/callbotd.out" >&2; exit 1; fi
  sleep 0.1
done

status=0
node "$here/console_test.mjs" "http://127.0.0.1:$console" "$token" "$screenshot" -- \
  "$build/tools/callsim/callsim" --cs-port "$cs" --voice-port "$voice" --cmd-port "$cmd" \
  --agents agent01,agent02,agent03,agent04 --calls 4 --dtmf 1234 --timeout 60 || status=$?
if [ "$status" -ne 0 ]; then
  echo "== callbotd output" >&2
  tail -n 30 "$work/callbotd.out" >&2
fi
exit "$status"
