#!/usr/bin/env bash
# What the fixed costs of short jobs are, each section one hyperfine run with
# every side pinned to the same cores:
#   help    `toviconvert --help`
#   png     a 1×1 PNG to JPEG, against `vips copy`
#   pdf     a PDF to text, against pdftotext
#   remux   a Matroska file (REMUX_SECONDS of 1080p H.264 and AAC, twice) to MP4,
#           against `ffmpeg -c copy` and `ffmpeg -c copy -movflags +faststart`
#           (ours puts the index first), each followed by `sync FILE` since
#           ours flushes its file before it reports it saved
#   audio   AUDIO_SECONDS of AAC in Matroska to M4A (a copy), against the same
#   docx    a DOCX letter to PDF through LibreOffice with a warm profile (the
#           warm-up runs make it), against `soffice --convert-to pdf` with a
#           profile of its own, also warm; DOCX_RUNS runs (5)
# each section's commands then run again taking turns (bench/alternate.py,
# medians of ALTERNATE rounds, RUNS by default, 0 for none), then the dynamic
# linker's statistics and the number of shared objects each run maps. The load
# average is printed before and after each section.
#   bench/start-bench.sh [BUILD_DIR] [PDF]
# BUILD_DIR (build-bench) is configured here (Release) when it does not exist
# yet; with TOVICONVERT=/path that binary is timed instead, and OTHER=/path
# times a second build beside it (another commit). CORES (4,5), RUNS (20),
# SECTIONS ("help png pdf remux audio docx"), REMUX_SECONDS (20), AUDIO_SECONDS
# (600). PDF defaults to Debian's libtasn1 manual (36 pages) when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-bench}
pdf=${2:-}
cores=${CORES:-4,5}
runs=${RUNS:-20}
sections=${SECTIONS:-help png pdf remux audio docx}

. bench/toviconvert.sh
tovi=$(tovi_binary "$build")
other=${OTHER:+$(realpath "$OTHER")}
if [ -z "$pdf" ] && [ -f /usr/share/doc/libtasn1-doc/libtasn1.pdf ]; then
  pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
fi
[ -n "$pdf" ] || { echo "no PDF: pass one" >&2; exit 1; }
pdf=$(realpath "$pdf")

work=$(mktemp -d /tmp/tovi-start-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
unset DISPLAY WAYLAND_DISPLAY
vips black one.png 1 1
ln -s "$pdf" doc.pdf
ff() { ffmpeg -nostdin -y -v error "$@"; }
if [[ " $sections " == *" remux "* ]]; then
  seconds=${REMUX_SECONDS:-20}
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds,noise=alls=6:allf=t" \
     -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=$seconds" \
     -c:v libx264 -preset ultrafast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 160k part.mp4
  printf "file part.mp4\nfile part.mp4\n" > parts.txt
  ff -f concat -safe 0 -i parts.txt -c copy big.mkv
  rm -f part.mp4 parts.txt
fi
if [[ " $sections " == *" audio "* ]]; then
  ff -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=${AUDIO_SECONDS:-600}" -c:a aac -b:a 192k long.mka
fi
if [[ " $sections " == *" docx "* ]]; then
  mkdir make-docx
  cp /usr/share/common-licenses/GPL-3 make-docx/letter.txt
  soffice --headless "-env:UserInstallation=file://$work/make-docx/profile" --convert-to docx \
    --outdir make-docx make-docx/letter.txt >/dev/null 2>&1
  mv make-docx/letter.docx letter.docx
  rm -rf make-docx
  mkdir peer
fi
pin="taskset -c $cores"
clean="rm -f one*.jpg doc*.txt vips.jpg peer.txt big*.mp4 ff.mp4 long*.m4a ff.m4a letter*.pdf peer/letter.pdf"
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$(nproc) hardware threads, pinned to $cores, $runs runs; load $(load)"

# name, command: for each binary (ours, and the other build when given).
commands() {
  local what=$1
  local -a pairs=()
  for bin in "$tovi" ${other:+"$other"}; do
    local name=toviconvert
    [ "$bin" = "$other" ] && name=other
    case $what in
      help) pairs+=(-n "$name" "$pin $bin --help") ;;
      png) pairs+=(-n "$name" "$pin $bin convert --to jpg one.png") ;;
      pdf) pairs+=(-n "$name" "$pin $bin convert --to txt doc.pdf") ;;
      remux) pairs+=(-n "$name" "$pin $bin convert --to mp4 big.mkv") ;;
      audio) pairs+=(-n "$name" "$pin $bin convert --to m4a long.mka") ;;
      docx) pairs+=(-n "$name" "$pin $bin convert --to pdf letter.docx") ;;
    esac
  done
  case $what in
    png) pairs+=(-n vips "$pin vips copy one.png vips.jpg[Q=90]") ;;
    pdf) pairs+=(-n pdftotext "$pin pdftotext doc.pdf peer.txt") ;;
    remux)
      pairs+=(-n "ffmpeg -c copy" "$pin sh -c 'ffmpeg -nostdin -v error -y -i big.mkv -map 0 -c copy ff.mp4 && sync ff.mp4'")
      pairs+=(-n "ffmpeg -c copy faststart" "$pin sh -c 'ffmpeg -nostdin -v error -y -i big.mkv -map 0 -c copy -movflags +faststart ff.mp4 && sync ff.mp4'") ;;
    audio)
      pairs+=(-n "ffmpeg -c copy" "$pin sh -c 'ffmpeg -nostdin -v error -y -i long.mka -c copy ff.m4a && sync ff.m4a'")
      pairs+=(-n "ffmpeg -c copy faststart" "$pin sh -c 'ffmpeg -nostdin -v error -y -i long.mka -c copy -movflags +faststart ff.m4a && sync ff.m4a'") ;;
    docx) pairs+=(-n soffice "$pin soffice --headless -env:UserInstallation=file://$work/peer-profile --convert-to pdf --outdir peer letter.docx") ;;
  esac
  printf '%s\n' "${pairs[@]}"
}

for what in $sections; do
  echo "== $what (load $(load))"
  mapfile -t args < <(commands "$what")
  n=$runs
  [ "$what" = docx ] && n=${DOCX_RUNS:-5}
  # The warm-up runs make LibreOffice's profiles (ours and the peer's) and
  # bring the media files into the page cache.
  hyperfine --style basic -N --warmup 2 --runs "$n" --export-json "$what.json" --prepare "$clean" \
    "${args[@]}" | grep -E "^(Benchmark|  Time|  Range)" || true
  python3 - "$what.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
ours = [r for r in results if r["command"] in ("toviconvert", "other")]
peers = [r for r in results if r not in ours]
for r in results:
    cpu = r["user"] + r["system"]
    print(f"  {r['command']:26} mean {r['mean'] * 1000:8.1f} ms, median {statistics.median(r['times']) * 1000:8.1f} ms, "
          f"min {min(r['times']) * 1000:8.1f} ms, CPU {cpu * 1000:8.1f} ms")
for r in ours:
    cpu = r["user"] + r["system"]
    for peer in peers:
        print(f"  {r['command']} against {peer['command']}: mean {r['mean'] / peer['mean']:.2f}, median "
              f"{statistics.median(r['times']) / statistics.median(peer['times']):.2f}, "
              f"CPU {cpu / (peer['user'] + peer['system']):.2f}")
PY
  # The same commands again taking turns, one run of each per round (ALTERNATE
  # rounds, RUNS by default; 0 skips it): hyperfine runs each command's runs in a
  # row, so a change of load between them moves the ratio.
  rounds=${ALTERNATE:-$n}
  if [ "$rounds" -gt 0 ]; then
    turns=()
    for ((i = 0; i < ${#args[@]}; i += 3)); do
      turns+=("${args[i + 1]}" "${args[i + 2]}" --prepare "$clean")
    done
    python3 "$root/bench/alternate.py" --json "$what-turns.json" "$rounds" "${turns[@]}" | sed 's/^/  turns: /'
    python3 - "$what-turns.json" <<'PY'
import json, sys
medians = json.load(open(sys.argv[1]))
ours = [name for name in medians if name in ("toviconvert", "other")]
for name in ours:
    for peer in (p for p in medians if p not in ours):
        print(f"  turns: {name} against {peer}: wall {medians[name]['wall'] / medians[peer]['wall']:.2f}, "
              f"CPU {medians[name]['cpu'] / medians[peer]['cpu']:.2f}")
PY
  fi
  echo "   (load after: $(load))"
done

echo "== shared objects mapped and the dynamic linker's start (cycles)"
for bin in "$tovi" ${other:+"$other"}; do
  for run in "--help" "convert --to jpg one.png" "convert --to txt doc.pdf"; do
    rm -f one*.jpg doc*.txt letter*.pdf
    objects=$(LD_DEBUG=files $bin $run 2>&1 >/dev/null | grep -c "generating link map" || true)
    startup=$(LD_DEBUG=statistics $bin $run 2>&1 >/dev/null | awk '/total startup time in dynamic loader/ {print $NF == "cycles" ? $(NF-1) : $NF; exit}')
    echo "  $(basename "$(dirname "$(dirname "$(dirname "$bin")")")")/$(basename "$bin") $run: $objects objects, $startup cycles in the loader at start"
  done
done
