#!/usr/bin/env bash
# Builds the example package. Usage: build.sh OUT_DIR [more build options, e.g. --device-dir DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUT_DIR [build options]}
shift
exec python3 "$here/../vandrel_package.py" build --out "$out" \
    --name "Example update" \
    --stage "$here/updater.bin" \
    --dfu "0x08000000:$here/firmware/app.bin" \
    --dfu "0x08008000:$here/firmware/settings.bin" \
    --radio-stack "$here/sl917/radio_stack.rps" \
    --firmware "$here/sl917/firmware.rps" \
    --resources "$here/resources" \
    --timestamp 1767225600 \
    "$@"
