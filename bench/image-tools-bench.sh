#!/usr/bin/env bash
# The Metadata and Remove Background tools' engines.
# 1. Clean copies of 200 phone-like JPEGs (12 MP is not needed for metadata:
#    1600 × 1200, orientation 6, GPS, camera and serial, IPTC, XMP): ours
#    (lossless copies, each read back and flushed to disk) against
#    `exiftool -all= -o DIR` (which flushes nothing), the two alternating
#    (RUNS rounds, medians of wall and CPU time), both pinned to the same cores:
#    those of CPUS (2-5), then two of them (TWO, 2,3). Ours reads the 200
#    headers first, as the window has them; the time of the cleaning alone is
#    printed too.
# 2. Background removal of a 12-megapixel photo on the cores of CPUS and on
#    two of them (TWO, 2,3): the network's first run (with reading the model)
#    and a second one, with /usr/bin/time -v's peak memory. No peer runs here:
#    there is no other ISNet runner on these machines.
# The load average goes with each figure: the machine may be shared.
#   bench/image-tools-bench.sh [BUILD_DIR]
# ONLY=1 runs the first section alone.
# BUILD_DIR (build-bench) is configured here (Release, TOVI_BENCH) when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-7}
cpus=${CPUS:-2-5}
two=${TWO:-2,3}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
fi
only=${ONLY:-}
models=tovi_segmentation_model
[ "$only" = 1 ] && models=
cmake --build "$build" --target tovi_image_tools_bench $models >/dev/null
root=$PWD
bench=$(realpath "$(find "$build" -name tovi_image_tools_bench -type f -perm -u+x | head -1)")
export TOVI_SEGMENTATION_MODEL=${TOVI_SEGMENTATION_MODEL:-$(realpath -m "$build/models/isnet-fp32.onnx")}

work=$(mktemp -d /tmp/tovi-image-tools-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset DISPLAY WAYLAND_DISPLAY
echo "$(nproc) hardware threads"

# --- 1. metadata ---
vips perlin p.v 1600 1200 --cell-size 200 --seed 1
vips linear p.v r.v 120 110 && vips linear p.v g.v 90 120 && vips linear p.v b.v 60 100
vips bandjoin "r.v g.v b.v" rgb.v && vips cast rgb.v rgb8.v uchar
vips copy rgb8.v "phone.jpg[Q=90]"
exiftool -q -overwrite_original -Orientation#=6 -Make=Apple -Model="iPhone 15" -SerialNumber=F17X1234 \
  -LensModel="Back Camera" -DateTimeOriginal="2024:03:05 14:31:00" -GPSLatitude=48.85837 -GPSLatitudeRef=N \
  -GPSLongitude=2.294481 -GPSLongitudeRef=E -IPTC:Keywords=home -IPTC:By-line=Ann -XMP-dc:Creator=Ann phone.jpg
mkdir -p photos peer
for i in $(seq -w 1 200); do cp phone.jpg "photos/phone-$i.jpg"; done
echo "200 × phone.jpg: $(vipsheader phone.jpg), $(stat -c %s phone.jpg) bytes"
for pinned in "$cpus" "$two"; do
  echo "load before: $(uptime | sed 's/.*load average/load average/')"
  python3 "$root/bench/alternate.py" --json strip.json "$runs" \
    "toviconvert strip" "taskset -c $pinned $bench strip photos/*.jpg" --prepare "rm -f photos/*Clean*.jpg" \
    "exiftool -all= -o" "taskset -c $pinned exiftool -q -all= -o peer/ photos/*.jpg" --prepare "rm -f peer/*"
  echo "load after: $(uptime | sed 's/.*load average/load average/')"
  python3 - "$pinned" <<'PY'
import json, sys
r = json.load(open("strip.json"))
ours, peer = r["toviconvert strip"], r["exiftool -all= -o"]
print(f"metadata strip of 200 JPEGs on cores {sys.argv[1]}: ours {ours['wall']:.3f} s, exiftool {peer['wall']:.3f} s, "
      f"ours/exiftool = {ours['wall'] / peer['wall']:.2f} (CPU time {ours['cpu'] / peer['cpu']:.2f})")
PY
done
for i in 1 2 3; do
  rm -f photos/*Clean*.jpg
  taskset -c "$cpus" "$bench" strip photos/*.jpg
done
rm -f photos/*Clean*.jpg
"$bench" strip photos/phone-001.jpg >/dev/null
echo "what exiftool -a -G1 still finds in our copy:"
exiftool -a -G1 -s "photos/phone-001 Clean.jpg" | grep -v -E "^\[(ExifTool|System|File|Composite)\]" || true
rm -rf photos peer
[ "$only" = 1 ] && exit 0

# --- 2. background removal ---
# A 12-megapixel photo-like picture: a lit figure (two ellipses) before a wall of soft noise.
vips perlin w.v 4000 3000 --cell-size 500 --seed 4
vips linear w.v wr.v 40 170 && vips linear w.v wg.v 40 180 && vips linear w.v wb.v 40 190
vips bandjoin "wr.v wg.v wb.v" wall.v && vips cast wall.v wall8.v uchar
vips draw_circle wall8.v "180 60 40" 2000 1900 900 --fill
vips draw_circle wall8.v "230 190 160" 2000 800 420 --fill
vips copy wall8.v "portrait.jpg[Q=92]"
echo
echo "portrait.jpg: $(vipsheader portrait.jpg)"
for pinned in "$cpus" "$two"; do
  pin=(taskset -c "$pinned")
  echo "--- cores $pinned"
  rm -f ./*No\ Background*
  "${pin[@]}" /usr/bin/time -v "$bench" remove portrait.jpg 2 2>time.txt
  grep -E "Maximum resident|Elapsed" time.txt
done
