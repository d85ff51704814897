#!/usr/bin/env bash
# The media tools' work against the ffmpeg command in the same run (ours and
# ffmpeg alternate, ROUNDS rounds, default 3; medians printed):
#   thumbnails  ten timeline frames of a 60 s 1080p H.264 clip (x264's default key
#               frame spacing) against ffmpeg seeking and scaling the same ten frames
#   waveform    300 bars of a 10-minute WAV and a 10-minute MP3 against ffmpeg
#               drawing the file's waveform (showwavespic, 300 × 60)
#   trim        the middle half of a ~1 GB MP4 against ffmpeg -ss … -to … -c copy,
#               both made durable (fsync of the result); then the time in the source
#               of the first frame each result shows (found by frame checksums)
#   poster      the strip's poster of the 1080p clip (the frame at 1 s, 160 px)
#               against ffmpeg seeking to 1 s and scaling that frame
#   open        the trim window built and shown until its first frame of a 1080p MP4
#               is painted (offscreen) against ffmpeg decoding that first frame
#   estimate    the Compress Video estimates at 1080p High (the plan's arithmetic,
#               and the measure of encoded stretches with the seconds it took)
#               against the size of the file the compressor writes with that
#               plan, on five clips (phone portrait, a desktop screen recording,
#               4K, 720p, six-channel PCM audio) and two simpler pictures (typing
#               on a still page, a flat test picture with a moving box)
#   bench/media-tools-bench.sh [BUILD_DIR] [SECTION…]
# Pin the run to cores (taskset -c 2-7 bench/media-tools-bench.sh …): ours and
# ffmpeg then share the same ones.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(thumbnails waveform poster open trim estimate)
rounds=${ROUNDS:-3}

# TOVI_MEDIA_TOOLS_BENCH and TOVI_TRIM_OPEN_BENCH name drivers built elsewhere.
. bench/media-driver.sh
bench=$(driver tovi_media_tools_bench TOVI_MEDIA_TOOLS_BENCH)
work=${WORK:-$(mktemp -d /tmp/media-tools-bench.XXXXXX)}
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

clip=$work/clip1080.mp4
[ -f "$clip" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 -f lavfi -i sine=duration=60 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$clip"

for section in "${sections[@]}"; do
case $section in
thumbnails)
  ours=(); peer=()
  for _ in $(seq "$rounds"); do
    ours+=("$("$bench" thumbnails "$clip" | sed -n 's/seconds=\([0-9.]*\).*/\1/p')")
    t0=$(now)
    for i in $(seq 0 9); do
      ff -ss "$(echo "($i + 0.5) * 6" | bc -l)" -i "$clip" -frames:v 1 -vf scale=200:-2 "$work/peer$i.png"
    done
    peer+=("$(echo "$(now) - $t0" | bc -l)")
  done
  printf 'thumbnails 60 s 1080p: ours %.3f s  ffmpeg %.3f s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${peer[@]}" | median)"
  ;;
waveform)
  wav=$work/tenmin.wav mp3=$work/tenmin.mp3
  [ -f "$wav" ] || ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 -ac 2 "$wav"
  [ -f "$mp3" ] || ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -ac 2 -b:a 192k "$mp3"
  for f in "$wav" "$mp3"; do
    ours=(); peer=()
    for _ in $(seq "$rounds"); do
      ours+=("$("$bench" waveform "$f" | sed -n 's/seconds=\([0-9.]*\).*/\1/p')")
      t0=$(now)
      ff -i "$f" -filter_complex showwavespic=s=300x60 -frames:v 1 "$work/peer-wave.png"
      peer+=("$(echo "$(now) - $t0" | bc -l)")
    done
    printf 'waveform %s: ours %.3f s  ffmpeg showwavespic %.3f s\n' "$(basename "$f")" \
      "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${peer[@]}" | median)"
  done
  ;;
trim)
  big=$work/big.mp4
  if [ ! -f "$big" ]; then
    ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i sine=duration=20 \
      -c:v libx264 -preset ultrafast -b:v 40M -pix_fmt yuv420p -c:a aac "$work/piece.mp4"
    ff -stream_loop 9 -i "$work/piece.mp4" -c copy "$big"
  fi
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$big")
  from=$(echo "$length / 4 + 0.37" | bc -l | xargs printf '%.2f')
  to=$(echo "$length * 3 / 4" | bc -l | xargs printf '%.2f')
  echo "trim of $(du -m "$big" | cut -f1) MB from $from to $to s"
  ours=(); peer=()
  for _ in $(seq "$rounds"); do
    rm -f "$work"/big\ Trimmed*.mp4 "$work/peer.mp4"
    out=$("$bench" trim "$big" "$from" "$to")
    ours+=("$(echo "$out" | sed -n 's/seconds=\([0-9.]*\).*/\1/p')")
    t0=$(now)
    ffmpeg -nostdin -y -v error -ss "$from" -to "$to" -i "$big" -c copy "$work/peer.mp4"
    sync "$work/peer.mp4"
    peer+=("$(echo "$(now) - $t0" | bc -l)")
  done
  printf 'trim: ours %.3f s  ffmpeg -c copy + fsync %.3f s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${peer[@]}" | median)"
  # Which source frame does each result show first? Its checksum against the
  # source's frames decoded at the cut and one frame before and after it.
  md5at() { ffmpeg -nostdin -v error -ss "$2" -i "$1" -frames:v 1 -an -f framemd5 - | grep -v '^#' | awk -F', ' '{print $6}'; }
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$big" | bc -l)
  for result in "$work/big Trimmed.mp4" "$work/peer.mp4"; do
    first=$(md5at "$result" 0)
    shown=none
    for k in -3 -2 -1 0 1 2 3; do
      at=$(echo "$from + $k / $rate" | bc -l)
      [ "$(md5at "$big" "$at")" = "$first" ] && { shown=$(printf '%+d frame(s)' "$k"); break; }
    done
    printf '  %s: the first frame shown is the source frame on screen at the cut %s\n' "$(basename "$result")" "$shown"
  done
  ;;
poster)
  ours=(); peer=()
  for _ in $(seq "$rounds"); do
    ours+=("$("$bench" poster "$clip" | sed -n 's/seconds=\([0-9.]*\).*/\1/p')")
    t0=$(now)
    ff -ss 1 -i "$clip" -frames:v 1 -vf scale=160:-2 "$work/peer-poster.png"
    peer+=("$(echo "$(now) - $t0" | bc -l)")
  done
  printf 'poster 1080p: ours %.3f s  ffmpeg %.3f s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${peer[@]}" | median)"
  ;;
open)
  opener=$(driver tovi_trim_open_bench TOVI_TRIM_OPEN_BENCH)
  ours=$(QT_QPA_PLATFORM=offscreen "$opener" open "$clip" "$rounds" | sed -n 's/median=\([0-9.]*\).*/\1/p')
  peer=()
  for _ in $(seq "$rounds"); do
    t0=$(now)
    ff -i "$clip" -frames:v 1 -f null -
    peer+=("$(echo "$(now) - $t0" | bc -l)")
  done
  printf 'open to first frame 1080p: ours %.3f s  ffmpeg first frame %.3f s\n' "$ours" \
    "$(printf '%s\n' "${peer[@]}" | median)"
  ;;
estimate)
  mk() { [ -f "$work/$1" ] || ff "${@:2}" "$work/$1"; }
  mk phone.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i sine=duration=20 \
    -c:v libx264 -preset veryfast -b:v 16M -pix_fmt yuv420p -c:a aac -b:a 256k
  [ -f "$work/phone-portrait.mp4" ] || ff -i "$work/phone.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/phone-portrait.mp4"
  # A screen recording as a desktop recorder writes it (constant 2.5 Mbit/s):
  # a still wallpaper, an editor window with code and lines being typed, a
  # terminal printing a build log, a moving pointer and a clock.
  if [ ! -f "$work/screen.mp4" ]; then
    for i in $(seq 1 28); do printf '    %02d  if (range.end - range.start > span * %d) { sampled += bytes[%d]; }\n' "$i" "$i" "$i"; done >"$work/code.txt"
    printf '%s\n' "for (const TimeRange &range : ranges) total += measure(range, cancel);" \
      "return std::max<qint64>(0, qint64(total / seconds * duration));" "// the stretches stand for the whole clip" \
      "const double share = keyFrames / double(frames);" >"$work/typed.txt"
    for i in $(seq 1 24); do printf '[%02d/24] compiling src/Media/Part%02d.cpp\n' "$i" "$i"; done >"$work/log.txt"
    mono=$(fc-match -f '%{file}' monospace)
    cover() { echo "[w$1][c$(($1 + 1))]overlay=x='20+clip(t-$((1 + 7 * $1)),0,7)*100':y=$((638 + 24 * $1))[w$(($1 + 1))]"; }
    ff -filter_complex "gradients=s=1920x1080:r=30:c0=0x204080:c1=0x8040a0:x0=0:y0=0:x1=1920:y1=1080:d=1,
loop=loop=-1:size=1,trim=duration=30,setpts=N/30/TB,drawbox=x=0:y=1040:w=1920:h=40:color=0x202020:t=fill,
drawtext=text='%{eif\:t\:d} s':x=1800:y=1050:fontsize=18:fontcolor=white[desk];
color=c=0xf8f8f8:s=1100x860:r=30:d=30,drawbox=x=0:y=0:w=1100:h=36:color=0xd0d0d0:t=fill,
drawtext=textfile=$work/code.txt:x=20:y=50:fontsize=16:fontcolor=0x303030:line_spacing=4:fontfile=$mono,
drawtext=textfile=$work/typed.txt:x=20:y=640:fontsize=16:fontcolor=0x000080:line_spacing=8:fontfile=$mono[w0];
color=c=0xf8f8f8:s=1080x24:r=30:d=30,split=4[c1][c2][c3][c4];$(cover 0);$(cover 1);$(cover 2);$(cover 3);
color=c=0x101010:s=520x640:r=30:d=30,drawtext=textfile=$work/log.txt:x=20:y=20:fontsize=16:fontcolor=0x40ff40:line_spacing=8:fontfile=$mono[t0];
color=c=0x101010:s=520x640:r=30:d=30[tc];[t0][tc]overlay=x=0:y='18+floor(t*0.8)*24'[term];
[desk][w4]overlay=200:120[d1];[d1][term]overlay=1350:200[d2];
color=c=white:s=10x18:r=30:d=30,pad=14:22:2:2:black[cur];
[d2][cur]overlay=x='900+500*sin(t*0.5)':y='520+300*sin(t*0.37)',format=yuv420p" \
      -c:v libx264 -preset veryfast -b:v 2500k -maxrate 2500k -bufsize 5000k "$work/screen.mp4"
  fi
  # A flat test picture with a small box moving over it (no detail for the
  # rate control to spend on).
  mk flatbox.mp4 -f lavfi -i "smptehdbars=size=1920x1080:rate=30:duration=20,drawbox=x='mod(t*40,1800)':y=500:w=120:h=40:color=white:t=fill" \
    -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p
  mk uhd.mp4 -f lavfi -i testsrc2=size=3840x2160:rate=30:duration=10 -f lavfi -i sine=duration=10 \
    -c:v libx264 -preset ultrafast -b:v 45M -pix_fmt yuv420p -c:a aac
  mk hd720.mp4 -f lavfi -i testsrc2=size=1280x720:rate=30:duration=20 -f lavfi -i sine=duration=20 \
    -c:v libx264 -preset veryfast -b:v 6M -pix_fmt yuv420p -c:a aac
  mk audioheavy.mov -f lavfi -i testsrc2=size=1280x720:rate=30:duration=20 -f lavfi -i sine=duration=20 \
    -c:v libx264 -preset veryfast -b:v 1M -pix_fmt yuv420p -c:a pcm_s16le -ac 6
  mk typing.mp4 -f lavfi -i "color=c=white:size=1920x1080:rate=30:duration=30,drawgrid=w=240:h=120:color=gray,drawtext=text='%{eif\:t*4\:d} characters typed':x=100:y=200:fontsize=40:fontcolor=black" \
    -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p
  for f in phone-portrait.mp4 screen.mp4 uhd.mp4 hd720.mp4 audioheavy.mov typing.mp4 flatbox.mp4; do
    rm -f "$work/out-$f.mp4"
    printf 'estimate %-20s %s\n' "$f" "$("$bench" estimate "$work/$f" "$work/out-$f.mp4")"
  done
  ;;
esac
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
