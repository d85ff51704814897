#!/usr/bin/env bash
# The compress window of a 24-megapixel JPEG and PNG: from the launcher to the
# window's first painted frame and to its editor painted with the preview,
# against `vipsthumbnail` of the same file to the window's size, in one run.
#   bench/tool-window-bench.sh [BUILD_DIR] [TRIES]
# BUILD_DIR (build-bench) is configured here (Release, TOVI_BENCH) when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tovi_tool_window_bench >/dev/null
bench=$(realpath "$(find "$build" -name tovi_tool_window_bench -type f -perm -u+x | head -1)")

work=$(mktemp -d /tmp/tovi-tool-window-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 6000 × 4000 of photo-like noise.
vips perlin p.v 6000 4000 --cell-size 300 --seed 3
vips linear p.v r.v 120 110 && vips linear p.v g.v 90 120 && vips linear p.v b.v 60 100
vips bandjoin "r.v g.v b.v" rgb.v && vips cast rgb.v rgb8.v uchar
vips copy rgb8.v "photo-24mp.jpg[Q=90]"
vips copy rgb8.v "photo-24mp.png[compression=6]"
rm -f ./*.v
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" photo-24mp.jpg photo-24mp.png --tries "${2:-10}"
