#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program (Google Benchmark), one after the
# other so they do not disturb each other. Usage: scripts/bench.sh [NAME-FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-}

scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

mapfile -t programs < <(find build/release/bench build/release/deps -type f -perm -u+x -name '*bench*' | sort)
for program in "${programs[@]}"; do
    [[ -n "$filter" && "$program" != *"$filter"* ]] && continue
    echo "== $(basename "$program")"
    "$program" --benchmark_min_time=0.2
    echo
done
