#!/usr/bin/env bash
# The demo: builds what it needs (plain build, its own build folder), writes the sample building,
# and shows it in the browser stand-in; then the main road page; then the globe. Leaves out/demo.png,
# out/main-road.png, out/globe.png and out/globe-near.png (screenshots) and out/demo.log,
# out/main-road.log, out/globe.log. Starts its own Xvfb when DISPLAY is not set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"

build=${SKYVUE_DEMO_BUILD_DIR:-$top/build-demo}
out=${SKYVUE_DEMO_OUT:-$top/out}
# The same configuration as the plain build of scripts/test.sh, which shares the folder.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVUE_SANITIZE= -DSKYVUE_BENCH=OFF \
  -DSKYVUE_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target skyvue-host npSkyvue skyvue-fixturegen script-fixtures skyvue-globe-demo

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
# The main road: a page loads a building, picks an element, plays a schedule, hides and shows
# a node, reads the selection and writes a screenshot.
"$build/bin/script-fixtures" "$out/script-data"
"$build/bin/skyvue-host" "$top/demo/main_road.js" "$out/script-data" "$out/main-road.png" | tee "$out/main-road.log"
# The globe: a tile set served on 127.0.0.1 for the run, an earth file over it, and the page
# demo/globe.js over them: view points on the whole globe and on the sample building, which it
# places on the terrain.
"$build/bin/skyvue-globe-demo" "$out" "$model" | tee "$out/globe.log"
echo "demo: $out/demo.png, $out/main-road.png, $out/globe.png, $out/globe-near.png and their logs"
