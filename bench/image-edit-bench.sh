#!/usr/bin/env bash
# The compress and resize tools on a 24-megapixel phone-like JPEG (GPS, camera
# tags, orientation 6, and the same picture stored upright), from file to file,
# against the vips commands doing the same work in the same run: compress at
# quality 75 and 90 against `vips jpegsave --Q` of the upright file (and
# `vips autorot`, which also turns the pixels upright as we do); the
# target-size search against our own single encode; resize to 1600 px against
# `vipsthumbnail` (both Lanczos 3). A large JPEG is encoded in strips on
# several threads: its pixels are checked against one encode of the whole
# (TOVI_THREADS=1). The turned file is encoded upright while it is decoded:
# its pixels are compared with `vips autorot`'s at the same quality. Then the
# live estimate's time on the loaded picture, stops of a compress, and a
# HEIC, a PNG with alpha and an animated GIF through the same engines. Ours and
# the vips commands alternate, RUNS rounds (7), all pinned to the same cores
# (CPUS, 2-5); medians of wall and CPU time are compared.
#   bench/image-edit-bench.sh [BUILD_DIR]      (ONLY=turned: the turned JPEGs alone)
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

# Photo-like, stored 6000 × 4000 turned by orientation 6 as a phone does, Q 92,
# and the same file stored upright.
bench_photo "photo.jpg[Q=92]"
cp photo.jpg upright.jpg
exiftool -q -overwrite_original -Make=Apple -Model="iPhone 15" -GPSLatitude=48.85 -GPSLatitudeRef=N \
  -GPSLongitude=2.35 -GPSLongitudeRef=E photo.jpg upright.jpg
exiftool -q -overwrite_original -Orientation#=6 photo.jpg
vips copy rgb8.v upright.v
vips rot upright.v turned.v d90
# Camera-like turned JPEGs as Compress meets them in its window: 12 and 24
# megapixels stored sideways with orientation 6 or 8, 4:2:0 and 4:4:4 at Q 92,
# with camera tags. Ours is the window's way (the picture decoded whole as the
# window loads it, its preview made on the way, then Compress through its
# model at Q 90 from what was decoded); the peer is `vips jpegsave --Q 90` of
# the same picture already stored upright, so it turns nothing. Headless
# compress beside it.
turned_section() {
  vips crop rgb8.v s12.v 0 0 4032 3024
  names=()
  for mp in 12 24; do
    stored=$([ $mp = 12 ] && echo s12.v || echo rgb8.v)
    for sub in 420 444; do
      mode=$([ $sub = 420 ] && echo on || echo off)
      for o in 6 8; do
        n=$mp-$sub-o$o
        vips copy $stored "$n.jpg[Q=92,subsample-mode=$mode]"
        vips rot $stored up.v "$([ $o = 6 ] && echo d90 || echo d270)"
        vips copy up.v "$n-upright.jpg[Q=92,subsample-mode=$mode]"
        exiftool -q -overwrite_original -Make=Apple -Model="iPhone 15" -GPSLatitude=48.85 -GPSLatitudeRef=N \
          -GPSLongitude=2.35 -GPSLongitudeRef=E -Orientation#=$o "$n.jpg"
        exiftool -q -overwrite_original -Make=Apple -Model="iPhone 15" -GPSLatitude=48.85 -GPSLatitudeRef=N \
          -GPSLongitude=2.35 -GPSLongitudeRef=E -Orientation#=1 "$n-upright.jpg"
        # Ours must be the upright picture, orientation 1, its camera tags kept.
        # (A 4:2:0 source is no smaller at Q 90 in 4:4:4: nothing is written,
        # the same work is done; its output is checked at Q 75.)
        q=$([ $sub = 420 ] && echo 75 || echo 90)
        "$bench" window "$n.jpg" $q ours.jpg >/dev/null
        vips copy ours.jpg ours.v && vips copy "$n-upright.jpg" peer.v
        vips subtract ours.v peer.v difference.v && vips abs difference.v magnitude.v
        echo "$n at Q$q: $(vipsheader ours.jpg | cut -d: -f2 | cut -d, -f1), orientation" \
          "$(exiftool -s3 -n -Orientation ours.jpg), $(exiftool -s3 -Model ours.jpg)," \
          "mean difference from upright $(vips avg magnitude.v)"
        rm -f ours.jpg ours.v peer.v difference.v magnitude.v up.v
        names+=("$n")
      done
    done
  done
  turned=()
  for n in "${names[@]}"; do
    turned+=("window $n" "$pin $bench window $n.jpg 90"
             "headless $n" "$pin $bench compress $n.jpg 90"
             "vips $n" "$pin vips jpegsave $n-upright.jpg out.jpg --Q 90")
  done
  python3 "$root/bench/alternate.py" --json turned.json "$runs" "${turned[@]}"
  python3 - "$cpus" "${names[@]}" <<'PY'
import json, sys
r = json.load(open('turned.json'))
print(f"on cores {sys.argv[1]}, Q90, wall time against vips jpegsave of the upright file:")
print(f"{'picture':14s} {'window':>8s} {'headless':>9s} {'vips':>8s} {'window/vips':>12s} {'headless/vips':>14s}")
for n in sys.argv[2:]:
    w, h, v = (r[f"{k} {n}"]['wall'] for k in ('window', 'headless', 'vips'))
    print(f"{n:14s} {w*1000:6.0f} ms {h*1000:6.0f} ms {v*1000:5.0f} ms {w/v:12.2f} {h/v:14.2f}")
PY
  echo
}

pin="taskset -c $cpus"
if [ "${ONLY:-}" = turned ]; then
  turned_section
  exit 0
fi
echo "photo.jpg: $(vipsheader photo.jpg), $(stat -c %s photo.jpg) bytes; $(nproc) hardware threads"

# Strips decode, failing on any warning of the decoder, to one encode's pixels;
# the turned file's upright encode next to vips' autorot and save.
for q in 75 90; do
  "$bench" compress upright.jpg $q strips.jpg >/dev/null
  TOVI_THREADS=1 "$bench" compress upright.jpg $q whole.jpg >/dev/null
  vips copy "strips.jpg[fail_on=warning]" strips.v && vips copy "whole.jpg[fail_on=warning]" whole.v
  vips subtract strips.v whole.v difference.v && vips abs difference.v magnitude.v
  echo "Q$q: strips $(stat -c %s strips.jpg) bytes, whole $(stat -c %s whole.jpg) bytes," \
    "largest pixel difference $(vips max magnitude.v)"
  "$bench" compress photo.jpg $q turned.jpg >/dev/null
  vips autorot photo.jpg "autorot.jpg[Q=$q]"
  vips copy "turned.jpg[fail_on=warning]" strips.v && vips copy autorot.jpg whole.v
  vips subtract strips.v whole.v difference.v && vips abs difference.v magnitude.v
  echo "Q$q turned: $(stat -c %s turned.jpg) bytes, vips autorot $(stat -c %s autorot.jpg) bytes," \
    "pixel difference largest $(vips max magnitude.v), mean $(vips avg magnitude.v)"
  rm -f strips.jpg whole.jpg turned.jpg autorot.jpg strips.v whole.v difference.v magnitude.v
done
echo "load before: $(uptime | sed 's/.*load average/load average/')"
echo

python3 "$root/bench/alternate.py" --json compress.json "$runs" \
  "tovi compress Q75 turned" "$pin $bench compress photo.jpg 75" \
  "tovi compress Q75 upright" "$pin $bench compress upright.jpg 75" \
  "vips jpegsave --Q 75" "$pin vips jpegsave upright.jpg out.jpg --Q 75" \
  "vips autorot + jpegsave Q75" "$pin vips autorot photo.jpg turned.jpg[Q=75]" \
  "tovi compress Q90 turned" "$pin $bench compress photo.jpg 90" \
  "tovi compress Q90 upright" "$pin $bench compress upright.jpg 90" \
  "vips jpegsave --Q 90" "$pin vips jpegsave upright.jpg out.jpg --Q 90" \
  "vips autorot + jpegsave Q90" "$pin vips autorot photo.jpg turned.jpg[Q=90]" \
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
for q in (75, 90):
    ratio(f"tovi compress Q{q} upright", f"vips jpegsave --Q {q}")
    ratio(f"tovi compress Q{q} turned", f"vips jpegsave --Q {q}")
    # We write upright pixels (orientation 1): the same work as vips' autorot and save.
    ratio(f"tovi compress Q{q} turned", f"vips autorot + jpegsave Q{q}")
ratio("tovi target 50%", "tovi compress Q75 turned")
ratio("tovi resize 1600", "vipsthumbnail 1600")
PY
"$bench" target photo.jpg 50
echo

turned_section
"$bench" estimate photo.jpg 75 9
echo
# Stops of the turned compress at several points: how long each takes to return.
"$bench" stop photo.jpg 75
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
