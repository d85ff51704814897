#!/usr/bin/env bash
# The media engine against the ffmpeg command with the same encoder, preset and
# rates, in the same run (ours and ffmpeg alternate, so other load hits both).
# Both sides run pinned to the same processors: CORES (default 2,3,4,5), and
# CORES2 (default 4,5) for the two-core re-encode.
#   encode   re-encode of a 60 s 1080p30 clip at the plan's rate (balanced quality,
#            H.264, then HEVC), on CORES and on CORES2
#   presets  x264 and x265 presets through ffmpeg with our settings at the plan's
#            rate: time, SSIM against the source, file size against the plan's
#            estimate (which must land within 10 %)
#   remux    pass-through of a ~1 GB Matroska file to MP4 (ffmpeg -c copy)
#   gif      10 s of 1080p to a 720 px, 12 fps GIF (ffmpeg palettegen/paletteuse):
#            time, peak RSS, size
#   memory   peak RSS of a 1-minute and a 10-minute file (re-encode and remux)
#   cancel   time from a cancel to the conversion's return, 1 s into each writer (FLAC 0.1 s),
#            and what it left beside the source (nothing is the only right answer)
# Each line prints medians of ROUNDS runs (default 3), the ratio ours/ffmpeg of the
# medians and the range and median of the rounds' own ratios; with more than one round, each
# round's times and the load average before and after it come first.
#   bench/media-bench.sh [BUILD_DIR] [SECTION…]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(encode presets remux gif memory cancel)
rounds=${ROUNDS:-3}
cores=${CORES:-2,3,4,5}
cores2=${CORES2:-4,5}
PIN=(taskset -c "$cores")
# The presets the engine uses, for ffmpeg's side.
X264_PRESET=${X264_PRESET:-$(sed -n 's/.*x264Preset = "\(.*\)";.*/\1/p' src/Media/Transcoder.cpp)}
X265_PRESET=${X265_PRESET:-$(sed -n 's/.*x265Preset = "\(.*\)";.*/\1/p' src/Media/Transcoder.cpp)}

# TOVI_MEDIA_BENCH names a driver built elsewhere; otherwise it is built here.
. bench/media-driver.sh
bench=$(driver tovi_media_bench TOVI_MEDIA_BENCH -DTOVI_CORE_ONLY=ON)

work=${TOVI_MEDIA_BENCH_DIR:-/var/tmp/tovi-media-bench}
mkdir -p "$work"
cd "$work"
FF=(ffmpeg -nostdin -y -v error) # for /usr/bin/time, which runs no shell functions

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
  local ot=() om=() os=() ft=() fm=() fs=() rr=() load
  for ((i = 0; i < rounds; i++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    read -r t m s <<<"$(run "$ours_out" "${ours[@]}")"; ot+=("$t"); om+=("$m"); os+=("$s")
    echo "$t $m $s" >"$work/.last"
    read -r t m s <<<"$(run "$ff_out" "${theirs[@]}")"; ft+=("$t"); fm+=("$m"); fs+=("$s")
    rr+=("$(awk -v a="${ot[i]}" -v b="$t" 'BEGIN { printf "%.3f", a / b }')")
    [ "$rounds" -gt 1 ] && echo "  round $((i + 1)): ours ${ot[i]} s, ffmpeg $t s, ${rr[i]}x (load $load, then $(cut -d' ' -f1 /proc/loadavg))"
  done
  local a b c d e f
  a=$(printf '%s\n' "${ot[@]}" | median); b=$(printf '%s\n' "${ft[@]}" | median)
  c=$(printf '%s\n' "${om[@]}" | median); d=$(printf '%s\n' "${fm[@]}" | median)
  e=$(printf '%s\n' "${os[@]}" | median); f=$(printf '%s\n' "${fs[@]}" | median)
  echo "$a $c $e $b $d $f" >"$work/.medians"
  local spread
  spread=$(printf '%s\n' "${rr[@]}" | sort -n |
           awk '{ r[NR] = $1 } END { print r[1], r[NR], (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
  awk -v l="$label" -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v e="$e" -v f="$f" -v r="$spread" 'BEGIN {
    printf "%-34s ours %7.2f s %7.0f MB %9.2f MB | ffmpeg %7.2f s %7.0f MB %9.2f MB | time %.2fx rss %.2fx size %.2fx",
      l, a, c / 1024, e / 1e6, b, d / 1024, f / 1e6, a / b, c / d, (f > 0 ? e / f : 0)
    split(r, x, " ")
    if (x[1] != x[2]) printf " (rounds %s-%s, median %.3fx)", x[1], x[2], x[3]
    printf "\n" }'
}

planned() { # FILE SETTINGS → the plan's fields as shell variables
  eval "$("$bench" plan "$1" "$2" | tr ' ' '\n' | sed 's/^/plan_/')"
}

balanced='{"video":{"quality":"balanced"}}'

for section in "${sections[@]}"; do
case $section in
encode)
  # ENCODE_SECONDS (default 60) shortens the clip on a machine that is short of
  # time; ENCODE_CODECS (default "h264 hevc") picks the encoders.
  secs=${ENCODE_SECONDS:-60}
  clip=src60.mp4
  if [ "$secs" != 60 ]; then
    clip=src$secs.mp4
    [ -f "$clip" ] || ff -i src60.mp4 -t "$secs" -c copy "$clip"
  fi
  out="${clip%.mp4} 2.mp4"
  for codec in ${ENCODE_CODECS:-h264 hevc}; do
    settings="{\"video\":{\"quality\":\"balanced\",\"codec\":\"$codec\"}}"
    planned "$clip" "$settings"
    echo "== re-encode $secs s 1080p30: plan $codec ${plan_video} bit/s (source ${plan_source}), estimate ${plan_estimate} bytes"
    if [ $codec = h264 ]; then
      enc=(-c:v libx264 -preset "$X264_PRESET" -profile:v high -pix_fmt yuv420p)
    else
      enc=(-c:v libx265 -preset "$X265_PRESET" -profile:v main10 -pix_fmt yuv420p10le -x265-params log-level=none
           -tag:v hvc1)
    fi
    reencode=("${FF[@]}" -i "$clip" -map 0:v:0 -map 0:a "${enc[@]}" -b:v "$plan_video" -maxrate $((plan_video * 3 / 2))
              -bufsize $((plan_video * 3)) -g 60 -c:a aac -b:a "$plan_audio" -movflags +faststart ff.mp4)
    compare "re-encode $codec, taskset -c $cores" "$out" ff.mp4 -- "${PIN[@]}" "$bench" convert "$clip" mp4 "$settings" \
      -- "${PIN[@]}" "${reencode[@]}"
    read -r _ _ size <<<"$(tail -n 1 "$work/.last")"
    awk -v s="$size" -v e="$plan_estimate" 'BEGIN { printf "ours: %d bytes = %.3f of the estimate\n", s, s / e }'
    compare "re-encode $codec, taskset -c $cores2" "$out" ff.mp4 -- taskset -c "$cores2" "$bench" convert "$clip" mp4 \
      "$settings" -- taskset -c "$cores2" "${reencode[@]}"
  done
  ;;
presets)
  # On the first PRESET_SECONDS (default 20) of the source, pinned to CORES, our
  # settings through ffmpeg: time, SSIM against the source, and the whole file's
  # size against the plan's estimate for the cut.
  secs=${PRESET_SECONDS:-20}
  ff -i src60.mp4 -t "$secs" -map 0 -c copy cut.mp4
  for codec in h264 hevc; do
    planned cut.mp4 "{\"video\":{\"quality\":\"balanced\",\"codec\":\"$codec\"}}"
    echo "== $codec presets at the plan's ${plan_video} bit/s, first $secs s of 1080p30, estimate ${plan_estimate} bytes, taskset -c $cores"
    for preset in ultrafast superfast veryfast faster fast medium; do
      if [ $codec = h264 ]; then
        enc=(-c:v libx264 -preset $preset -profile:v high -pix_fmt yuv420p)
      else
        enc=(-c:v libx265 -preset $preset -profile:v main10 -pix_fmt yuv420p10le -x265-params log-level=none -tag:v hvc1)
      fi
      start=$(date +%s%N)
      "${PIN[@]}" "${FF[@]}" -i cut.mp4 -map 0:v:0 -map 0:a "${enc[@]}" -b:v "$plan_video" -maxrate $((plan_video * 3 / 2)) \
        -bufsize $((plan_video * 3)) -g 60 -c:a copy -movflags +faststart p.mp4
      end=$(date +%s%N)
      ssim=$(ffmpeg -nostdin -i p.mp4 -i cut.mp4 -lavfi "[0:v]format=yuv420p[a];[a][1:v]ssim" -f null - 2>&1 |
             sed -n 's/.*All:\([0-9.]*\).*/\1/p')
      awk -v c=$codec -v p=$preset -v t="$(( (end - start) / 1000000 ))" -v s="$(stat -c %s p.mp4)" -v e="$plan_estimate" \
          -v q="$ssim" -v n="$secs" 'BEGIN { printf "%s %-10s %7.2f s  %5.1f fps  SSIM %s  %6.2f MB = %.3f of the estimate\n",
            c, p, t / 1000, n * 30 / (t / 1000), q, s / 1e6, s / e }'
    done
  done
  rm -f p.mp4 cut.mp4
  ;;
remux)
  if [ ! -f big.mkv ]; then
    echo "making big.mkv (~1 GB of H.264 and AAC: the 60 s source twice)"
    parts=$(( 1000000000 / $(stat -c %s src60.mp4) + 1 ))
    for ((i = 0; i < parts; i++)); do echo "file 'src60.mp4'"; done > parts.txt
    ff -f concat -safe 0 -i parts.txt -c copy big.mkv
    rm -f parts.txt
  fi
  echo "== remux $(du -hL big.mkv | cut -f1) Matroska to MP4 (page cache warm)"
  cat big.mkv >/dev/null
  compare "remux -c copy" big.mp4 ff.mp4 -- "${PIN[@]}" "$bench" convert big.mkv mp4 \
    -- "${PIN[@]}" "${FF[@]}" -i big.mkv -map 0:v:0 -map 0:a -c copy ff.mp4
  ;;
gif)
  echo "== GIF of 10 s 1080p at 720 px, 12 fps"
  compare "GIF" gif10.gif ff.gif -- "${PIN[@]}" "$bench" convert gif10.mp4 gif \
    -- "${PIN[@]}" "${FF[@]}" -i gif10.mp4 -vf "fps=12,scale=720:-2:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse" -loop 0 ff.gif
  ;;
memory)
  for minutes in 1 10; do
    if [ ! -f mem$minutes.mkv ]; then
      ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=$((minutes * 60))" -f lavfi -i "$tone:duration=$((minutes * 60))" \
         -c:v libx264 -preset ultrafast -crf 20 -pix_fmt yuv420p -c:a aac mem$minutes.mkv
    fi
  done
  echo "== peak RSS with duration (640x360)"
  declare -A peak
  for minutes in 1 10; do
    compare "re-encode $minutes min" "mem$minutes.mp4" ff.mp4 -- "${PIN[@]}" "$bench" convert mem$minutes.mkv mp4 \
      "$balanced" -- "${PIN[@]}" "${FF[@]}" -i mem$minutes.mkv -c:v libx264 -preset "$X264_PRESET" -b:v 2M -c:a copy ff.mp4
    read -r _ m _ <"$work/.medians"; peak[encode$minutes]=$m
    compare "remux $minutes min" "mem$minutes.mp4" ff.mp4 -- "${PIN[@]}" "$bench" convert mem$minutes.mkv mp4 \
      -- "${PIN[@]}" "${FF[@]}" -i mem$minutes.mkv -c copy ff.mp4
    read -r _ m _ <"$work/.medians"; peak[remux$minutes]=$m
  done
  awk -v a="${peak[encode1]}" -v b="${peak[encode10]}" -v c="${peak[remux1]}" -v d="${peak[remux10]}" 'BEGIN {
    printf "ours, peak RSS 10 min / 1 min: re-encode %.2fx, remux %.2fx\n", b / a, d / c }'
  ;;
cancel)
  echo "== cancel into each writer (worst of $rounds)"
  # The audio writers and the pass-through need the long file to be caught
  # running; FLAC of it takes about 0.2 s, so it is cancelled sooner.
  remuxed=src60.mp4
  [ -f big.mkv ] && remuxed=big.mkv
  while read -r label file format settings after; do
    worst=0 left=""
    for ((i = 0; i < rounds; i++)); do
      read -r outcome ms _ rest <<<"$("${PIN[@]}" "$bench" cancel "$file" "$format" "$settings" "${after:-1000}")"
      worst=$(awk -v a="$worst" -v b="$ms" 'BEGIN { print (b > a) ? b : a }')
      [ "$rest" = "left=[]" ] || left="$left $rest"
      [ "$outcome" = cancelled ] || left="$left $outcome"
    done
    printf "%-34s %7.1f ms  %s\n" "$label, ${after:-1000} ms in" "$worst" "${left:-nothing left}"
  done <<EOF
re-encode-H.264 src60.mp4 mp4 $balanced
re-encode-HEVC src60.mp4 mp4 {"video":{"quality":"balanced","codec":"hevc"}}
highest-quality-MOV $remuxed mov {}
M4A-192k $remuxed m4a {"audio":{"kbps":192}}
FLAC $remuxed flac {} 100
GIF src60.mp4 gif {}
EOF
  ;;
esac
done
