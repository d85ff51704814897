#!/usr/bin/env bash
# A 24-megapixel photo (JPEG, camera tags) to every image target: toviconvert
# convert against the vips command doing the same save with the same options,
# and against ImageMagick's convert, in one hyperfine run per target; then the
# peak memory of one run of each (/usr/bin/time -v). Prints the ratios.
#   bench/image-bench.sh [BUILD_DIR] [TARGETS…]
# BUILD_DIR is configured here (Release) when it does not exist yet; with
# TOVICONVERT=/path/to/toviconvert that binary is timed instead. RUNS (5) sets
# hyperfine's runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(png jpg webp heic tiff avif bmp gif pdf docx)
runs=${RUNS:-5}

. bench/toviconvert.sh
tovi=$(tovi_binary "$build")

work=$(mktemp -d /tmp/tovi-image-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY

# A photo-like picture, 6000 × 4000, Q 92, 4:2:0.
bench_photo "photo.jpg[Q=92,subsample-mode=on]"
exiftool -q -overwrite_original -Make=Camera -Model=Bench -DateTimeOriginal="2024:05:01 10:00:00" \
  -GPSLatitude=48.85 -GPSLatitudeRef=N photo.jpg
rm -f ./*.v
echo "photo.jpg: $(vipsheader photo.jpg), $(stat -c %s photo.jpg) bytes; $(nproc) hardware threads"
echo

# The vips command for each target: the options toviconvert uses (quality
# 0.9, WebP 0.88 with the picture preset, metadata kept, HEIF chroma 4:2:0
# and AVIF at aom speed 8). vips cannot set x265's preset (it stays at
# libheif's "slow"); it has no PDF saver of its own, and DOCX is timed against
# the PNG save that dominates it.
vips_command() {
  case $1 in
    png) echo "vips copy photo.jpg vips.png" ;;
    jpg) echo "vips copy photo.jpg vips.jpg[Q=90]" ;;
    webp) echo "vips copy photo.jpg vips.webp[Q=88,preset=picture]" ;;
    heic) echo "vips copy photo.jpg vips.heic[Q=90,subsample-mode=on]" ;;
    tiff) echo "vips copy photo.jpg vips.tiff" ;;
    avif) echo "vips copy photo.jpg vips.avif[Q=90,subsample-mode=on,effort=1]" ;;
    bmp) echo "vips copy photo.jpg vips.bmp" ;;
    gif) echo "vips copy photo.jpg vips.gif" ;;
    pdf) echo "" ;;
    docx) echo "vips copy photo.jpg vips.png" ;;
  esac
}

# ImageMagick itself: a wrapper of the same name earlier in PATH would add its
# own start to every run.
magick=convert
[ -x /usr/bin/convert ] && magick=/usr/bin/convert

# Debian's ImageMagick policy refuses to write PDF: no peer then.
magick_pdf=yes
"$magick" -size 1x1 xc:white magick-probe.pdf 2>/dev/null || magick_pdf=
rm -f magick-probe.pdf

magick_command() {
  case $1 in
    pdf) if [ -n "$magick_pdf" ]; then echo "$magick photo.jpg magick.pdf"; fi ;;
    docx) echo "" ;; # ImageMagick writes no DOCX
    jpg) echo "$magick photo.jpg -quality 90 magick.jpg" ;;
    webp) echo "$magick photo.jpg -quality 88 magick.webp" ;;
    heic | avif) echo "$magick photo.jpg -quality 90 magick.$1" ;;
    tiff) echo "$magick photo.jpg magick.tiff" ;;
    *) echo "$magick photo.jpg magick.$1" ;;
  esac
}

peak_kb() {
  /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -1
}

summary=()
for target in "${targets[@]}"; do
  echo "== $target"
  # x265 binds its pool's threads to the whole NUMA node, past the caller's
  # taskset, in the peers (through libheif): HEIC runs unpinned on every side.
  pin=""
  [ "$target" = heic ] && pin="taskset -c 0-$(($(nproc --all) - 1)) "
  ours="$pin$tovi convert --to $target photo.jpg"
  # What toviconvert writes: the photo itself is never removed.
  out="photo.$target"
  [ "$target" = jpg ] && out="photo 2.jpg"
  v=$(vips_command "$target")
  m=$(magick_command "$target")
  [ -n "$v" ] && v="$pin$v"
  [ -n "$m" ] && m="$pin$m"
  args=(--warmup 1 --runs "$runs" --export-json "$target.json" --prepare "rm -f photo\\ *.* photo.[!j]* vips.* magick.*"
    -n toviconvert "$ours")
  [ -n "$v" ] && args+=(-n vips "$v")
  [ -n "$m" ] && args+=(-n convert "$m")
  hyperfine --style basic "${args[@]}" | grep -E "^(Benchmark|  Time)" || true
  rm -f "$out" vips.* magick.*
  ours_kb=$(peak_kb "$ours"); rm -f "$out"
  vips_kb=0
  [ -n "$v" ] && { vips_kb=$(peak_kb "$v"); rm -f vips.*; }
  magick_kb=0
  [ -n "$m" ] && { magick_kb=$(peak_kb "$m"); rm -f magick.*; }
  $ours >/dev/null
  size=$(stat -c %s "$out")
  line=$(python3 - "$target.json" "$ours_kb" "$vips_kb" "$magick_kb" "$size" "$target" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
r = {x["command"]: x["mean"] for x in results}
# CPU seconds (user + system): steadier than wall time on a shared machine.
cpu = {x["command"]: x["user"] + x["system"] for x in results}
ours_kb, vips_kb, magick_kb, size, target = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
t, c = r["toviconvert"], cpu["toviconvert"]
parts = [f"{target:5} {t:7.2f} s ({c:6.2f} s CPU) {ours_kb / 1024:6.0f} MB {size / 1e6:6.1f} MB out"]
if "vips" in r:
    parts.append(f"vips {r['vips']:7.2f} s (time {t / r['vips']:.2f}×, CPU {c / cpu['vips']:.2f}×, memory {ours_kb / max(vips_kb, 1):.2f}×)")
else:
    parts.append("vips      n/a")
if "convert" in r:
    parts.append(f"convert {r['convert']:7.2f} s (time {t / r['convert']:.2f}×, CPU {c / cpu['convert']:.2f}×, memory {ours_kb / max(magick_kb, 1):.2f}×)")
else:
    parts.append("convert n/a")
print(" | ".join(parts))
PY
)
  summary+=("$line")
  rm -f "$out"
done

echo
echo "target  toviconvert (wall, CPU)  peak  output | vips (ratios ours/vips) | ImageMagick convert (ratios ours/convert)"
printf '%s\n' "${summary[@]}"
