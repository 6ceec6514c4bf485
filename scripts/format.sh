#!/usr/bin/env bash
# Applies the house style (.clang-format) to every C and C++ source the repository tracks.
# With --check, changes nothing and fails when a file is not in the house style.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.cc')
if [[ "${1:-}" == "--check" ]]; then
  exec clang-format --dry-run --Werror "${files[@]}"
fi
exec clang-format -i "${files[@]}"
