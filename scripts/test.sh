#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds on all cores and runs every test.
# Extra arguments go to cmake's configure step (for example -DVEK_SANITIZE=address).
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTS=ON "$@"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
