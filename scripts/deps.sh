#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are left alone, and the package lists are refreshed only
# when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the service's libraries
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libssl-dev openssl libfmt-dev
  # local speech synthesis (the "ESPEAK" engine and the simulators' audio)
  espeak-ng libespeak-ng-dev libsoxr-dev
  libwebrtc-audio-processing-dev  # bench/listen: WebRTC's voice activity detector, measured beside ours
  libsndfile1-dev  # callsim: caller audio in, announcements out as WAV
  libsystemd-dev  # callbotd tells systemd when every listener is up (Type=notify)
  # the local recogniser ("SPHINX"): the library, Debian's US English model, and the recorded
  # speech the tests, bench/recognition, bench/listen (the end-pointer) and the demo's caller use
  libpocketsphinx-dev pocketsphinx-en-us pocketsphinx-testdata
  libsqlite3-dev libpq-dev  # the call records' stores (SQLite, PostgreSQL)
  postgresql  # the PostgreSQL store's tests run a server of their own (testing/pg_server.sh)
  chromium fonts-nanum  # the console's browser test (testing/browser); Korean text on the page
  liburing-dev  # bench/voice_floor: io_uring receives measured beside epoll+read
  # tools used by tests, the demo and the benchmarks
  python3 procps iproute2 curl wrk
  linux-perf  # bench/call_load/run.sh PERF=...: the profile of the daemon under load
  golang-go  # bench/scenario_bot: the Go net/http reference of the side-by-side run
  python3-prometheus-client  # the /metrics output is checked with its text parser
  sctk  # sclite: the transcript alignment is cross-checked against it
  nodejs node-sockjs  # the test agent-assist server (testing/kab_peer.js)
  # Debian packages: dpkg-shlibdeps computes their dependencies; systemd-analyze checks the unit,
  # lintian the packages (about 130 packages, a minute to install once)
  dpkg-dev systemd lintian
)

# The browser test's driver, playwright-core from npm (it uses Debian's chromium: no browser
# download), pinned in testing/browser/package.json.
npm_deps() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/testing/browser"
  [ -d "$dir/node_modules/playwright-core" ] && return 0
  echo "deps: npm install in testing/browser"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --no-save --silent)
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  npm_deps
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade, a second build) may hold the package lock: wait for it
# rather than fail at once.
LOCK_WAIT=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${LOCK_WAIT[@]}" update -qq
$SUDO apt-get "${LOCK_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
npm_deps
