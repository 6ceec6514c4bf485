#!/usr/bin/env bash
# Builds the Debian packages into dist/: callbotd (the daemon, its systemd unit and configuration),
# callbot-tools (the simulators), and for each client library a runtime package (lib<name>1) and a
# development package (lib<name>-dev). Uses an optimised build of its own (RelWithDebInfo, the
# build the tests check; the packages are stripped), without tests and benchmarks: BUILD_DIR
# (default build-package). Extra arguments go to cmake's configure step, for
# example -DVEK_PACKAGE_MAINTAINER="Name <address>".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${BUILD_DIR:-build-package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTS=OFF -DVEK_BENCH=OFF -DVEK_FUZZ=OFF \
  -DVEK_SANITIZE= "$@"
cmake --build "$build" -j "$(nproc)"
mkdir -p dist
rm -f dist/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$(pwd)/dist"
rm -rf dist/_CPack_Packages
ls -l dist/*.deb
