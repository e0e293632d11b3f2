#!/usr/bin/env bash
# The main job: builds the image's host simulation and the example update package, installs the
# package on a fresh simulated device and boots the device on it. Usage: scripts/demo.sh [DIR]
# (DIR holds the package and the device afterwards; build/demo by default).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/demo}

scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target vandrel-sim >/dev/null

rm -rf "$work"
mkdir -p "$work"
tools/package_builder/example/build.sh "$work/package" --device-dir "$work/device" --at /ext/update/example >/dev/null

sim=build/release/targets/host/sim/vandrel-sim
echo "== console of the simulated device =="
set +e
start=$(date +%s.%N)
"$sim" --device "$work/device" --boot-mode update --time-limit 30000 2>"$work/sim.status"
status=$?
end=$(date +%s.%N)
set -e
echo
echo "== summary =="
cat "$work/sim.status"
awk -v s="$start" -v e="$end" -v st="$status" 'BEGIN { printf "exit status %d, wall time %.2f s\n", st, e - s }'
echo "device directory: $work/device"
ls -l "$work/device"
