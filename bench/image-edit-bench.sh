#!/usr/bin/env bash
# The compress and resize tools on a 24-megapixel phone-like JPEG (GPS, camera
# tags, orientation 6), from file to file, against the vips commands doing the
# same work in the same hyperfine run: compress at a quality against
# `vips jpegsave --Q` (and `vips autorot`, which also turns the pixels upright as we do); the target-size search against our own single encode;
# resize to 1600 px against `vipsthumbnail` (both Lanczos 3). Then the live
# estimate's time on the loaded picture, and a HEIC, a PNG with alpha and an
# animated GIF through the same engines. Ours and the vips commands alternate,
# RUNS rounds (7), all pinned to the same cores (CPUS, 2-5); medians of wall
# and CPU time are compared.
#   bench/image-edit-bench.sh [BUILD_DIR]
# BUILD_DIR (build-bench) is configured here (Release) when it does not exist.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-7}
cpus=${CPUS:-2-5}
root=$PWD
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
fi
cmake --build "$build" -j 3 --target tovi_image_edit_bench >/dev/null
bench=$(realpath "$build/bench/tovi_image_edit_bench")
. bench/toviconvert.sh

work=$(mktemp -d /tmp/tovi-image-edit-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Photo-like, stored 6000 × 4000 turned by orientation 6 as a phone does, Q 92.
bench_photo "photo.jpg[Q=92]"
exiftool -q -overwrite_original -Make=Apple -Model="iPhone 15" -Orientation#=6 \
  -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E photo.jpg
vips copy rgb8.v upright.v
vips rot upright.v turned.v d90
echo "photo.jpg: $(vipsheader photo.jpg), $(stat -c %s photo.jpg) bytes; $(nproc) hardware threads"
echo "load before: $(uptime | sed 's/.*load average/load average/')"
echo

pin="taskset -c $cpus"
python3 "$root/bench/alternate.py" --json compress.json "$runs" \
  "tovi compress Q75" "$pin $bench compress photo.jpg 75" \
  "vips jpegsave --Q 75" "$pin vips jpegsave photo.jpg out.jpg --Q 75" \
  "vips autorot + jpegsave" "$pin vips autorot photo.jpg upright.jpg[Q=75]" \
  "tovi target 50%" "$pin $bench target photo.jpg 50" \
  "tovi resize 1600" "$pin $bench resize photo.jpg 1600" \
  "vipsthumbnail 1600" "$pin vipsthumbnail photo.jpg --size 1600x1600 -o thumb.jpg[Q=92]"
echo "load after: $(uptime | sed 's/.*load average/load average/')"
python3 - "$cpus" <<'PY'
import json, sys
r = json.load(open('compress.json'))
print(f"on cores {sys.argv[1]}:")
def ratio(a, b):
    print(f"{a}: {r[a]['wall']*1000:.0f} ms, {b}: {r[b]['wall']*1000:.0f} ms, ratio {r[a]['wall']/r[b]['wall']:.2f}"
          f" (CPU time {r[a]['cpu']/r[b]['cpu']:.2f})")
ratio("tovi compress Q75", "vips jpegsave --Q 75")
# We write upright pixels (orientation 1): the same work as vips' autorot and save.
ratio("tovi compress Q75", "vips autorot + jpegsave")
ratio("tovi target 50%", "tovi compress Q75")
ratio("tovi resize 1600", "vipsthumbnail 1600")
PY
"$bench" target photo.jpg 50
echo
"$bench" estimate photo.jpg 75 9
echo

# Other kinds through the same engines.
vips copy turned.v "photo.heic[Q=60]"
vips bandjoin_const rgb8.v alpha.v 255 && vips draw_circle alpha.v "0 0 0 0" 3000 2000 1200 --fill
vips copy alpha.v alpha.png
vips crop rgb8.v small.v 0 0 600 400
vips join small.v small.v two.v vertical && vips join two.v small.v three.v vertical
vips gifsave three.v anim.gif --page-height 400
for f in photo.heic alpha.png anim.gif; do
  echo "$f ($(stat -c %s "$f") bytes):"
  "$bench" compress "$f" 75 || true
  /usr/bin/time -f "  resize 1600: %e s, %M KB peak" "$bench" resize "$f" 1600
done
