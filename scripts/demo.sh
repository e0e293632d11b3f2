#!/usr/bin/env bash
# The main job: builds the image's host simulation and the example update package, installs the
# package on a fresh simulated device and lets the device run the update.
# Usage: scripts/demo.sh [DIR]   (DIR keeps the package and the device; build/demo by default)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/demo}

scripts/setup.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target vandrel-sim >/dev/null

rm -rf "$work"
mkdir -p "$work"
tools/package_builder/example/build.sh "$work/package" --device-dir "$work/device" \
    --at /ext/update/example --session >/dev/null

sim=build/release/targets/host/sim/vandrel-sim
echo "== console of the simulated device =="
set +e
start=$(date +%s.%N)
"$sim" --device "$work/device" --time-limit 120000 2>"$work/sim.status" | tee "$work/console.log"
status=${PIPESTATUS[0]}
end=$(date +%s.%N)
set -e

device="$work/device"
echo
echo "== summary =="
cat "$work/sim.status"
awk -v s="$start" -v e="$end" -v st="$status" 'BEGIN { printf "exit status %d, wall time %.2f s\n", st, e - s }'
echo "stages run:"
grep -o 'Progress [0-9]*%, stage [0-9]* at [0-9]*%: [A-Za-z0-9 .]*' "$work/console.log" |
    sed 's/^Progress [0-9]*%, stage [0-9]* at [0-9]*%: //' | uniq | sed 's/^/  /'
pages=$(python3 - "$device/flash.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
print(sum(1 for p in range(0, len(data), 8192) if data[p:p + 8192] != b'\xff' * 8192))
PY
)
echo "flash pages holding data: $pages (of $device/flash.bin)"
echo "co-processor images received:"
ls -l "$device/coproc" 2>/dev/null | awk 'NR > 1 { printf "  %s (%s bytes)\n", $9, $5 }'
echo "resource files on the card (card/ext, without the package):"
(cd "$device/card/ext" && find . -type f ! -path './update/*' | sort | sed 's/^\./  \/ext/')
exit "$status"
