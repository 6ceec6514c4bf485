#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts callbotd on the demo home (demo/), shows its
# banner and start-up log, checks that its HTTP server answers, and stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target callbotd

home="$root/demo"
out="$home/out"
mkdir -p "$out"
port=$(sed -n 's/.*<HTTP value="true" port="\([0-9]*\)".*/\1/p' "$home/config/vekbot.xml")

echo "== starting callbotd (ZIVAZ_ROOT=$home)"
(cd "$out" && ZIVAZ_ROOT="$home" exec "$root/$build/service/callbotd/callbotd") >"$out/callbotd.out" 2>&1 &
pid=$!
stop() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
  fi
}
trap stop EXIT

for _ in $(seq 1 100); do
  grep -q "Call Signal Port" "$out/callbotd.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$out/callbotd.out"; echo "callbotd ended early"; exit 1; }
  sleep 0.1
done
cat "$out/callbotd.out"

echo "== HTTP server on port $port"
for _ in $(seq 1 50); do
  if answer=$(curl -s -m 2 -w ' (HTTP %{http_code})' "http://127.0.0.1:$port/nothing-here"); then
    echo "GET /nothing-here -> $answer"
    break
  fi
  sleep 0.1
done

echo "== stopping callbotd"
stop
trap - EXIT
echo "== the log ($home/log):"
tail -n 5 "$home"/log/vekbot.log-* 
echo "== demo finished"
