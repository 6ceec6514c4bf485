#!/usr/bin/env bash
# Derives the telephone-band initial cepstral mean that the SPHINX recogniser ships
# (kTelephoneCmnInit in service/stt_sphinx/sphinx_decoder.cpp) and prints it: 13 numbers.
# Needs Debian's pocketsphinx-en-us and pocketsphinx-testdata (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DVEK_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_recognition >/dev/null
"$build/bench/recognition/bench_recognition" cmninit
