#!/bin/bash
# Many files in one request against GNU parallel running one peer process per file on as
# many jobs as there are cores, both pinned to the same cores, alternating runs (hyperfine),
# medians: 50 two-megapixel pictures to WebP, PNG and JPEG (peer: vips), 20 audio files to
# M4A (peer: ffmpeg's AAC encoder at the bit rate toviconvert chose).
#   taskset -c 4-7 bench/batch-bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/toviconvert.sh
tovi=$(tovi_binary "${1:-build-bench}")
runs=${2:-5}
for tool in hyperfine parallel vips ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap --bench installs it)" >&2; exit 2; }
done
cores=$(nproc)
work=$(mktemp -d /tmp/batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "cores: $(taskset -pc $$ | sed 's/.*: //') ($cores), load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Photographs stand-in: colour gradients under fine noise, stored as JPEG (about 1 MB each).
mkdir -p "$work/pics"
vips xyz "$work/xy.v" 1632 1224
vips extract_band "$work/xy.v" "$work/x.v" 0 && vips extract_band "$work/xy.v" "$work/y.v" 1
vips linear "$work/x.v" "$work/r.v" 0.15 0 && vips linear "$work/y.v" "$work/g.v" 0.2 0
vips sines "$work/s.v" 1632 1224 --hfreq 3 --vfreq 2 && vips linear "$work/s.v" "$work/b.v" 100 128
vips bandjoin "$work/r.v $work/g.v $work/b.v" "$work/c.v"
vips gaussnoise "$work/n.v" 1632 1224 --sigma 12 --mean 0
vips add "$work/c.v" "$work/n.v" "$work/cn.v" && vips cast "$work/cn.v" "$work/p.v" uchar
for i in $(seq -w 1 50); do vips jpegsave "$work/p.v" "$work/pics/p$i.jpg" --Q 90; done
rm -f "$work"/*.v
mkdir -p "$work/audio"
for i in $(seq -w 1 20); do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((200 + 10#$i * 20)):duration=60" -ac 2 -ar 44100 \
    "$work/audio/a$i.wav"
done

bench() { # NAME SOURCES_GLOB TOVI_FORMAT PEER_COMMAND
  local name=$1 glob=$2 format=$3 peer=$4
  local folder=${glob%/*}
  hyperfine -N --style basic --runs "$runs" --export-json "$work/$name.json" \
    --prepare "find $folder -type f -newer $work/stamp -delete" \
    -n tovi "$tovi convert --to $format $(echo $glob)" \
    -n "parallel -j$cores" "parallel -j$cores $peer ::: $(echo $glob)" \
    | grep -E "^(Benchmark|  Time)" || true
  python3 - "$work/$name.json" "$name" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
tovi = r.pop("tovi"); (peer, t), = r.items()
print(f"{sys.argv[2]}: tovi {tovi:.2f} s, {peer} {t:.2f} s (medians): {tovi / t:.2f}x")
PY
}
mkdir -p "$work/pngs"
for f in "$work"/pics/*.jpg; do b=${f##*/}; vips copy "$f" "$work/pngs/${b%.jpg}.png"; done
touch "$work/stamp"
sleep 1
bench webp "$work/pics/*.jpg" webp "vips webpsave {} {.}.webp"
bench png "$work/pics/*.jpg" png "vips pngsave {} {.}.png --filter all"
bench jpeg "$work/pngs/*.png" jpg "vips jpegsave {} {.}.jpg"
bench m4a "$work/audio/*.wav" m4a "ffmpeg -loglevel error -i {} -c:a aac -b:a 256k {.}.m4a"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
