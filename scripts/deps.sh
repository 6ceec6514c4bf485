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
  pocketsphinx-testdata  # recorded speech: the end-pointer tests and bench/listen
  libwebrtc-audio-processing-dev  # bench/listen: WebRTC's voice activity detector, measured beside ours
  libsndfile1-dev  # callsim: caller audio in, announcements out as WAV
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

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
