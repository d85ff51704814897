#!/usr/bin/env bash
# The calibration behind HeifWriting::encoderQuality: on photo-like pictures
# (grain over smooth 1/f colour noise, and the same with hard-edged shapes),
# the SSIM of a JPEG at each quality the program passes (libjpeg through
# vips, 4:2:0 below Q 90 as vips chooses), and the libheif quality whose HEIC
# (x265, preset fast, 4:2:0, as our writer sets it) and AVIF (aom speed 8)
# come as close to the source; then a camera's HEIC (heif-enc -q 50 at its
# default effort) decoded and encoded again at our mapped qualities: the
# bytes of a clean copy (0.95), a crop (0.92) and a compress at its default
# (0.75) against the source's. SSIM is ffmpeg's ssim filter (All).
#   bench/heif-quality-bench.sh [WIDTH HEIGHT]   (2016 × 1512)
set -euo pipefail
width=${1:-2016}
height=${2:-1512}
for tool in vips heif-enc ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/bootstrap --bench)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/tovi-heif-quality-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Grain over colour noise at five scales (1/f, as in photographs), the colour
# mostly shared between the channels.
layers=()
i=0
for div in 256 64 16 4 1; do
  w=$(((width + div - 1) / div)); h=$(((height + div - 1) / div))
  for c in r g b; do vips gaussnoise "$c.v" "$w" "$h" --sigma $((10 + div / 4)) --mean 0 --seed $((i * 3 + ${#c})); done
  vips bandjoin "r.v g.v b.v" c.v
  if [ "$div" -gt 1 ]; then vips resize c.v r$i.v "$div" --kernel cubic; else cp c.v r$i.v; fi
  vips crop r$i.v k$i.v 0 0 "$width" "$height"
  layers+=("k$i.v")
  i=$((i + 1))
done
vips linear k4.v g.v 0.25 0
vips sum "k0.v k1.v k2.v k3.v g.v" s.v
vips linear s.v s2.v 1.6 120
vips bandmean s2.v m.v
vips bandjoin "m.v m.v m.v" m3.v
vips linear m3.v m3s.v 0.7 0
vips linear s2.v cs.v 0.3 0
vips add m3s.v cs.v mix.v
vips cast mix.v u.v uchar
vips copy u.v grain.png --interpretation srgb
# The same softened, with light grain and hard-edged shapes.
vips gaussblur grain.png soft.v 1.5
vips gaussnoise n.v "$width" "$height" --sigma 2 --mean 0
vips bandjoin "n.v n.v n.v" n3.v
vips copy soft.v shapes.v
seed=3
for k in $(seq 60); do
  seed=$(((seed * 1103515245 + 12345) % 2147483648))
  r=$((10 + seed % 150)); x=$((seed / 7 % width)); y=$((seed / 13 % height))
  colour="$((20 + seed / 3 % 215)) $((20 + seed / 5 % 215)) $((20 + seed / 11 % 215))"
  if [ $((k % 2)) -eq 0 ]; then vips draw_circle shapes.v "$colour" "$x" "$y" "$r" --fill
  else vips draw_rect shapes.v "$colour" "$x" "$y" $((2 * r)) "$r" --fill; fi
done
vips gaussblur shapes.v sb.v 0.8
vips add sb.v n3.v sn.v
vips cast sn.v su.v uchar
vips copy su.v shapes.png --interpretation srgb

ssim() { # reference.ppm picture
  vips ppmsave "$2" decoded.ppm 2>/dev/null
  ffmpeg -nostdin -i "$1" -i decoded.ppm -lavfi ssim -f null - 2>&1 | grep -o 'All:[0-9.]*' | cut -d: -f2
}
for picture in grain shapes; do
  vips ppmsave $picture.png ref.ppm
  echo "== $picture ($width × $height)"
  echo "JPEG:  Q bytes SSIM"
  for q in 50 75 85 88 90 92 95; do
    vips jpegsave $picture.png j.jpg --Q $q
    echo "  $q $(stat -c %s j.jpg) $(ssim ref.ppm j.jpg)"
  done
  echo "HEIC (x265 fast) and AVIF (aom speed 8): libheif quality, bytes, SSIM"
  for q in 30 35 40 45 50 55 60 65 70; do
    heif-enc -p preset=fast -p chroma=420 -q $q -o h.heic $picture.png >/dev/null
    heif-enc -A -p speed=8 -p chroma=420 -q $q -o a.avif $picture.png >/dev/null
    echo "  $q heic $(stat -c %s h.heic) $(ssim ref.ppm h.heic)  avif $(stat -c %s a.avif) $(ssim ref.ppm a.avif)"
  done
  heif-enc -q 50 -o camera.heic $picture.png >/dev/null
  vips copy camera.heic camera.png 2>/dev/null
  source=$(stat -c %s camera.heic)
  echo "camera HEIC (heif-enc -q 50): $source bytes, SSIM $(ssim ref.ppm camera.heic); encoded again (x265 fast):"
  for q in 40 45 50 52 54 56 58 60; do
    heif-enc -p preset=fast -p chroma=420 -q $q -o again.heic camera.png >/dev/null
    bytes=$(stat -c %s again.heic)
    echo "  $q $bytes bytes ($(echo "scale=2; $bytes / $source" | bc) × the source)"
  done
done
