#!/usr/bin/env bash
# The demo: builds what it needs (plain build, its own build folder), writes the sample building,
# and shows it in the browser stand-in. Leaves out/demo.png (the screenshot) and out/demo.log
# (the page console). Starts its own Xvfb when DISPLAY is not set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"

build=${SKYVUE_DEMO_BUILD_DIR:-$top/build-demo}
out=${SKYVUE_DEMO_OUT:-$top/out}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVUE_SANITIZE= -DSKYVUE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target skyvue-host npSkyvue skyvue-fixturegen

mkdir -p "$out"
model=$("$build/bin/skyvue-fixturegen" "$out/sample-building")

if [ -z "${DISPLAY:-}" ]; then
  bash "$top/tests/support/xvfb.sh" start "$out/xvfb.display"
  trap 'bash "$top/tests/support/xvfb.sh" stop "$out/xvfb.display"' EXIT
  read -r num _ < "$out/xvfb.display"
  export DISPLAY=":$num"
fi

export OSG_FILE_CACHE=${OSG_FILE_CACHE:-$out/cache}
"$build/bin/skyvue-host" "$top/demo/demo.js" "$model" "$out/demo.png" | tee "$out/demo.log"
echo "demo: $out/demo.png and $out/demo.log"
