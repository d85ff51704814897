#!/usr/bin/env bash
# The media engine against the ffmpeg command with the same encoder, preset and
# rates, in the same run (ours and ffmpeg alternate, so other load hits both):
#   encode   re-encode of a 60 s 1080p30 clip at the plan's rate (balanced quality,
#            H.264), on every core and under taskset -c 0,1
#   presets  x264 and x265 presets through ffmpeg at the plan's rate: time, SSIM
#            against the source, size against the plan's estimate
#   remux    pass-through of a ~1 GB Matroska file to MP4 (ffmpeg -c copy)
#   gif      10 s of 1080p to a 720 px, 12 fps GIF (ffmpeg palettegen/paletteuse):
#            time, peak RSS, size
#   memory   peak RSS of a 1-minute and a 10-minute file (re-encode and remux)
# Each line prints medians of ROUNDS runs (default 3) and the ratio ours/ffmpeg.
#   bench/media-bench.sh [BUILD_DIR] [SECTION…]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(encode presets remux gif memory)
rounds=${ROUNDS:-3}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON -DTOVI_CORE_ONLY=ON >/dev/null
fi
cmake --build "$build" --target tovi_media_bench >/dev/null
bench=$(realpath "$build/bench/tovi_media_bench")

work=${TOVI_MEDIA_BENCH_DIR:-/var/tmp/tovi-media-bench}
mkdir -p "$work"
cd "$work"
ff() { ffmpeg -nostdin -y -v error "$@"; }

# ---- fixtures (kept between runs)
tone="sine=frequency=330:sample_rate=48000"
if [ ! -f src60.mp4 ]; then
  echo "making src60.mp4 (60 s 1080p30, moving pattern with sensor-like noise)"
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60,noise=alls=6:allf=t" -f lavfi -i "$tone:duration=60" \
     -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 160k src60.mp4
fi
if [ ! -f gif10.mp4 ]; then ff -i src60.mp4 -t 10 -c copy gif10.mp4; fi

median() { sort -n | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
# run OUTFILE command… → "seconds peakKB" of one run; OUTFILE is removed afterwards
run() {
  local out=$1; shift
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null
  size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  echo "$(cat "$work/.time") $size"
  rm -f "$out"
}
# compare LABEL OURS_OUT FF_OUT -- ours… -- ffmpeg… : alternating rounds, medians, ratios
compare() {
  local label=$1 ours_out=$2 ff_out=$3; shift 3
  local ours=() theirs=() seen=0
  [ "$1" = "--" ] && shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local ot=() om=() os=() ft=() fm=() fs=()
  for ((i = 0; i < rounds; i++)); do
    read -r t m s <<<"$(run "$ours_out" "${ours[@]}")"; ot+=("$t"); om+=("$m"); os+=("$s")
    read -r t m s <<<"$(run "$ff_out" "${theirs[@]}")"; ft+=("$t"); fm+=("$m"); fs+=("$s")
  done
  local a b c d e f
  a=$(printf '%s\n' "${ot[@]}" | median); b=$(printf '%s\n' "${ft[@]}" | median)
  c=$(printf '%s\n' "${om[@]}" | median); d=$(printf '%s\n' "${fm[@]}" | median)
  e=$(printf '%s\n' "${os[@]}" | median); f=$(printf '%s\n' "${fs[@]}" | median)
  awk -v l="$label" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" -v f="$f" 'BEGIN {
    printf "%-34s ours %7.2f s %7.0f MB %9.2f MB | ffmpeg %7.2f s %7.0f MB %9.2f MB | time %.2fx rss %.2fx size %.2fx\n",
      l, a, c / 1024, e / 1e6, b, d / 1024, f / 1e6, a / b, c / d, (f > 0 ? e / f : 0) }'
}

planned() { # FILE SETTINGS → the plan's fields as shell variables
  eval "$("$bench" plan "$1" "$2" | tr ' ' '\n' | sed 's/^/plan_/')"
}

balanced='{"video":{"quality":"balanced"}}'

for section in "${sections[@]}"; do
case $section in
encode)
  planned src60.mp4 "$balanced"
  echo "== re-encode 60 s 1080p30: plan H.264 ${plan_video} bit/s (source ${plan_source}), estimate ${plan_estimate} bytes"
  x264() { ff -i src60.mp4 -map 0:v:0 -map 0:a -c:v libx264 -preset fast -profile:v high -pix_fmt yuv420p \
             -b:v "$plan_video" -maxrate $((plan_video * 3 / 2)) -bufsize $((plan_video * 3)) -g 60 \
             -c:a copy -movflags +faststart ff.mp4; }
  compare "re-encode, all cores" "src60 2.mp4" ff.mp4 -- "$bench" convert src60.mp4 mp4 "$balanced" -- x264
  compare "re-encode, taskset -c 0,1" "src60 2.mp4" ff.mp4 -- taskset -c 0,1 "$bench" convert src60.mp4 mp4 "$balanced" \
    -- taskset -c 0,1 bash -c "$(declare -f ff x264); plan_video=$plan_video; x264"
  "$bench" convert src60.mp4 mp4 "$balanced" >/dev/null
  size=$(stat -c %s "src60 2.mp4")
  awk -v s="$size" -v e="$plan_estimate" 'BEGIN { printf "ours: %d bytes = %.3f of the estimate\n", s, s / e }'
  rm -f "src60 2.mp4"
  ;;
presets)
  planned src60.mp4 "$balanced"
  echo "== x264 presets at ${plan_video} bit/s, 60 s 1080p30 (estimate ${plan_estimate} bytes)"
  for preset in ultrafast superfast veryfast faster fast medium; do
    start=$(date +%s%N)
    ff -i src60.mp4 -map 0:v:0 -map 0:a -c:v libx264 -preset $preset -profile:v high -pix_fmt yuv420p -b:v "$plan_video" \
       -maxrate $((plan_video * 3 / 2)) -bufsize $((plan_video * 3)) -g 60 -c:a copy p.mp4
    end=$(date +%s%N)
    ssim=$(ffmpeg -nostdin -i p.mp4 -i src60.mp4 -lavfi "[0:v][1:v]ssim" -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p')
    awk -v p=$preset -v t="$(( (end - start) / 1000000 ))" -v s="$(stat -c %s p.mp4)" -v e="$plan_estimate" -v q="$ssim" \
      'BEGIN { printf "x264 %-10s %7.2f s  SSIM %s  %6.2f MB = %.3f of the estimate\n", p, t / 1000, q, s / 1e6, s / e }'
  done
  planned src60.mp4 '{"video":{"quality":"balanced","codec":"hevc"}}'
  ff -i src60.mp4 -t 20 -c copy src20.mp4
  echo "== x265 presets (Main10) at ${plan_video} bit/s, first 20 s"
  for preset in ultrafast superfast veryfast faster fast medium; do
    start=$(date +%s%N)
    ff -i src20.mp4 -map 0:v:0 -c:v libx265 -preset $preset -profile:v main10 -pix_fmt yuv420p10le -b:v "$plan_video" \
       -maxrate $((plan_video * 3 / 2)) -bufsize $((plan_video * 3)) -g 60 -x265-params log-level=none -tag:v hvc1 p.mp4
    end=$(date +%s%N)
    ssim=$(ffmpeg -nostdin -i p.mp4 -i src20.mp4 -lavfi "[0:v]format=yuv420p[a];[a][1:v]ssim" -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p')
    awk -v p=$preset -v t="$(( (end - start) / 1000000 ))" -v s="$(stat -c %s p.mp4)" -v r="$plan_video" -v q="$ssim" \
      'BEGIN { printf "x265 %-10s %7.2f s  SSIM %s  %6.2f MB = %.3f of the planned video rate\n", p, t / 1000, q, s / 1e6, s * 8 / 20 / r }'
  done
  rm -f p.mp4 src20.mp4
  ;;
remux)
  if [ ! -f big.mkv ]; then
    echo "making big.mkv (~1 GB of H.264 and AAC)"
    ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60,noise=alls=20:allf=t" -f lavfi -i "$tone:duration=60" \
       -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p -c:a aac -b:a 192k part.mkv
    parts=$(( 1000000000 / $(stat -c %s part.mkv) + 1 ))
    for ((i = 0; i < parts; i++)); do echo "file 'part.mkv'"; done > parts.txt
    ff -f concat -safe 0 -i parts.txt -c copy big.mkv
    rm -f part.mkv parts.txt
  fi
  echo "== remux $(du -h big.mkv | cut -f1) Matroska to MP4 (page cache warm)"
  cat big.mkv >/dev/null
  compare "remux -c copy" big.mp4 ff.mp4 -- "$bench" convert big.mkv mp4 -- ff -i big.mkv -map 0:v:0 -map 0:a -c copy ff.mp4
  ;;
gif)
  echo "== GIF of 10 s 1080p at 720 px, 12 fps"
  compare "GIF" gif10.gif ff.gif -- "$bench" convert gif10.mp4 gif \
    -- ff -i gif10.mp4 -vf "fps=12,scale=720:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse" -loop 0 ff.gif
  ;;
memory)
  for minutes in 1 10; do
    if [ ! -f mem$minutes.mkv ]; then
      ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=$((minutes * 60))" -f lavfi -i "$tone:duration=$((minutes * 60))" \
         -c:v libx264 -preset ultrafast -crf 20 -pix_fmt yuv420p -c:a aac mem$minutes.mkv
    fi
  done
  echo "== peak RSS with duration (640x360)"
  for minutes in 1 10; do
    compare "re-encode $minutes min" "mem$minutes.mp4" ff.mp4 -- "$bench" convert mem$minutes.mkv mp4 "$balanced" \
      -- ff -i mem$minutes.mkv -c:v libx264 -preset fast -b:v 2M -c:a copy ff.mp4
    compare "remux $minutes min" "mem$minutes.mp4" ff.mp4 -- "$bench" convert mem$minutes.mkv mp4 \
      -- ff -i mem$minutes.mkv -c copy ff.mp4
  done
  ;;
esac
done
