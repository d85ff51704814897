#!/usr/bin/env bash
# Combine PDF of 50 one-page PDFs and 50 photo JPEGs (3000 × 2000) into one
# PDF: ours against `img2pdf` of the JPEGs plus `qpdf --empty --pages` of the
# PDFs and that result, in one hyperfine run and in alternating rounds; then
# each once under /usr/bin/time -v for the peak memory.
#   bench/combine-bench.sh [BUILD_DIR]
# BUILD_DIR (build-bench) is configured here (Release, TOVI_BENCH) when needed.
# RUNS (5) sets hyperfine's runs per command, ROUNDS (2 × RUNS + 1) the
# alternating rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
for tool in hyperfine qpdf img2pdf vips; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap --bench installs it)" >&2; exit 2; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tovi_combine_bench >/dev/null
bench=$(realpath "$(find "$build" -name tovi_combine_bench -type f -perm -u+x | head -1)")

work=$(mktemp -d /tmp/tovi-combine-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
vips perlin p.v 3000 2000 --cell-size 250 --seed 5
vips linear p.v r.v 120 110 && vips linear p.v g.v 90 120 && vips linear p.v b.v 60 100
vips bandjoin "r.v g.v b.v" rgb.v && vips cast rgb.v rgb8.v uchar
vips copy rgb8.v "photo.jpg[Q=90]"
vips resize rgb8.v small.v 0.25 && vips copy small.v "page.png"
img2pdf page.png -o page.pdf
pdfs=() jpegs=()
for i in $(seq -w 1 50); do
  cp page.pdf "in/page-$i.pdf" && pdfs+=("in/page-$i.pdf")
done
for i in $(seq -w 1 50); do
  cp photo.jpg "in/photo-$i.jpg" && jpegs+=("in/photo-$i.jpg")
done
rm -f ./*.v
echo "50 × page.pdf ($(stat -c %s page.pdf) bytes), 50 × photo.jpg ($(vipsheader photo.jpg), $(stat -c %s photo.jpg) bytes)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) hardware threads"

peer="img2pdf ${jpegs[*]} -o photos.pdf && qpdf --empty --pages ${pdfs[*]} photos.pdf -- peer.pdf"
hyperfine -w 1 -r "$runs" --export-json combine.json \
  --prepare "rm -f in/Combined*.pdf photos.pdf peer.pdf" \
  -n "tovi combine" "$bench ${pdfs[*]} ${jpegs[*]}" \
  -n "img2pdf + qpdf" "$peer"
python3 - <<'PY'
import json
r = {x["command"]: x for x in json.load(open("combine.json"))["results"]}
ours, peer = r["tovi combine"]["median"], r["img2pdf + qpdf"]["median"]
print(f"hyperfine median: tovi {ours:.3f} s, img2pdf + qpdf {peer:.3f} s, ratio {ours / peer:.2f}")
PY
# The same again in alternating rounds (ours, then the peer), so that a load
# that comes and goes weighs on both alike.
rounds=${ROUNDS:-$((2 * runs + 1))}
: >alternating.txt
for _ in $(seq "$rounds"); do
  rm -f in/Combined*.pdf photos.pdf peer.pdf
  start=$(date +%s%N); "$bench" "${pdfs[@]}" "${jpegs[@]}" >/dev/null; mid=$(date +%s%N)
  bash -c "$peer"; end=$(date +%s%N)
  echo "$((mid - start)) $((end - mid))" >>alternating.txt
done
python3 - "$rounds" <<'PY'
import statistics, sys
rows = [tuple(map(int, line.split())) for line in open("alternating.txt")]
ours = statistics.median(r[0] for r in rows) / 1e9
peer = statistics.median(r[1] for r in rows) / 1e9
print(f"alternating median of {sys.argv[1]} rounds: tovi {ours:.3f} s, img2pdf + qpdf {peer:.3f} s, ratio {ours / peer:.2f}")
PY
rm -f in/Combined*.pdf photos.pdf peer.pdf
/usr/bin/time -v "$bench" "${pdfs[@]}" "${jpegs[@]}" 2>time.txt >/dev/null
echo "tovi combine peak RSS: $(grep 'Maximum resident' time.txt | awk '{print $NF}') KB"
/usr/bin/time -v bash -c "$peer" 2>time.txt >/dev/null
echo "img2pdf + qpdf peak RSS (largest of the two): $(grep 'Maximum resident' time.txt | awk '{print $NF}') KB"
qpdf --check in/Combined.pdf >/dev/null && echo "qpdf --check: ok, $(qpdf --show-npages in/Combined.pdf) pages"
