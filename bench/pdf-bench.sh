#!/usr/bin/env bash
# The PDF tools against the command-line tools that do the same, in one run:
# 1. The Pages window on a 500-page PDF (Debian's pdfTeX manual of GnuCOBOL
#    repeated): time until its pages are listed and the first screen of 16
#    thumbnails is drawn, then every page drawn a screen at a time, with the peak
#    resident memory; against `pdftoppm -r` at the thumbnails' pixel size of the
#    first 16 pages (whole processes, taking turns) and of all 500 (/usr/bin/time -v).
# 2. Combine 50 PDFs and split the 500-page PDF every 10 pages: ours against
#    `qpdf --empty --pages … --` and `qpdf --split-pages=10` (taking turns).
# 3. Compress a photo PDF (camera-like JPEGs through img2pdf) and a LibreOffice
#    report with pictures at each level: size, time (taking turns) and
#    processor time against `gs -sDEVICE=pdfwrite -dPDFSETTINGS=/printer`,
#    `/ebook` and `/screen`.
# 4. OCR of a 20-page scan at 300 dpi (known text rendered to page pictures,
#    img2pdf): ours against `ocrmypdf` with the same languages on the same
#    cores, and word accuracy of each against the known text and `tesseract`'s own.
# 5. Scanned posters: OCR of eight A0 pages at 300 dpi (grey noise with two lines
#    of text, JPEG through img2pdf) with its peak resident memory; and how soon a
#    cancel ends a 300-dpi render of one of them (RUNS tries).
#   taskset -c 2-7 bench/pdf-bench.sh [BUILD_DIR]   (ours and the peers on the same cores)
# Ratios are of medians of RUNS runs (5); where they are timed by `alternate`,
# ours and the peer take turns, one run each.
# BUILD_DIR (build-bench) is configured here (Release, TOVI_BENCH) when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-5}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON >/dev/null
elif ! grep -q "TOVI_BENCH:BOOL=ON" "$build/CMakeCache.txt"; then
  cmake "$build" -DTOVI_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tovi_pdf_bench tovi_pdf_split_bench >/dev/null
bench=$(realpath "$(find "$build" -name tovi_pdf_bench -type f -perm -u+x | head -1)")
# Splitting is timed in a program of its own that loads no GUI library.
split_bench=$(realpath "$(find "$build" -name tovi_pdf_split_bench -type f -perm -u+x | head -1)")

work=$(mktemp -d /tmp/tovi-pdf-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset DISPLAY WAYLAND_DISPLAY
echo "$(nproc) hardware threads, load $(cut -d' ' -f1-3 /proc/loadavg)"
peak() { grep "Maximum resident" "$1" | awk '{print $6}'; }
# alternate OUT.json PREPARE NAME COMMAND NAME COMMAND…: RUNS rounds (after one
# warm-up round), each running PREPARE then one command, every command once a
# round; writes the wall times of each command, and the times a command prints
# as "engine_ms N" under "NAME in process".
alternate() {
  python3 - "$runs" "$@" <<'PY'
import json, re, subprocess, sys, time
runs, out, prepare, pairs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
commands = list(zip(pairs[0::2], pairs[1::2]))
times = {name: [] for name, _ in commands}
for round in range(runs + 1):
    for name, command in commands:
        if prepare:
            subprocess.run(prepare, shell=True, check=True)
        start = time.perf_counter()
        done = subprocess.run(command, shell=True, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if round > 0:
            times[name].append(time.perf_counter() - start)
            inner = re.search(rb"engine_ms ([0-9.]+)", done.stdout)
            if inner:
                times.setdefault(name + " in process", []).append(float(inner.group(1)) / 1000)
json.dump({"results": [{"command": n, "times": t} for n, t in times.items()]}, open(out, "w"))
PY
}

# --- 1. lazy thumbnails of 500 pages ---
zcat /usr/share/doc/gnucobol3/gnucobol.pdf.gz >manual.pdf
n=$(qpdf --show-npages manual.pdf)
reps=$(((500 + n - 1) / n))
args=()
for _ in $(seq "$reps"); do args+=(manual.pdf); done
qpdf --empty --pages "${args[@]}" -- long-all.pdf
qpdf --empty --pages long-all.pdf 1-500 -- long.pdf
echo "long.pdf: $(qpdf --show-npages long.pdf) pages, $(stat -c %s long.pdf) bytes"
/usr/bin/time -v "$bench" thumbs long.pdf >thumbs.txt 2>thumbs.time
cat thumbs.txt
echo "ours /usr/bin/time peak: $(peak thumbs.time) kB"
# pdftoppm at the resolution that gives the thumbnails' pixel size (220 on the long side).
dpi=$(pdfinfo long.pdf | awk '/^Page size/ {l = ($3 > $5 ? $3 : $5); printf "%.4f", 220 * 72 / l}')
mkdir -p ppm
/usr/bin/time -v pdftoppm -f 1 -l 16 -r "$dpi" -png long.pdf ppm/first 2>first.time
echo "pdftoppm -r $dpi first 16 pages: $(grep 'Elapsed' first.time | awk '{print $8}'), peak $(peak first.time) kB, $(file "$(ls ppm/first-*.png | head -1)" | grep -o '[0-9]* x [0-9]*') pixels"
rm -rf ppm && mkdir ppm
/usr/bin/time -v pdftoppm -r "$dpi" -png long.pdf ppm/all 2>all.time
echo "pdftoppm all 500 pages: $(grep 'Elapsed' all.time | awk '{print $8}'), peak $(peak all.time) kB"
# The first screen: whole processes, ours listing the pages and drawing the
# first 16 thumbnails, pdftoppm drawing the same 16 pages; and our own clock
# from the window's model to the 16th thumbnail, in each of our runs.
for _ in $(seq "$runs"); do "$bench" thumbs long.pdf first | awk '/first_screen_ms/ {print $2}'; done >first-inner.txt
alternate first.json "" \
  "ours: listed + first 16 thumbnails" "$bench thumbs long.pdf first" \
  "pdftoppm first 16" "pdftoppm -f 1 -l 16 -r $dpi -png long.pdf ppm/h"
python3 - <<'PY'
import json, statistics
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open("first.json"))["results"]}
ours, peer = r["ours: listed + first 16 thumbnails"], r["pdftoppm first 16"]
inner = statistics.median(float(v) for v in open("first-inner.txt").read().split())
print(f"first 16 thumbnails: ours {ours:.3f} s (process; {inner:.0f} ms from opening the window's model), "
      f"pdftoppm {peer:.3f} s, ours/pdftoppm = {ours / peer:.2f} (medians)")
PY
rm -rf ppm long-all.pdf

# --- 2. combine and split ---
mkdir -p parts
for i in $(seq -w 1 50); do qpdf --empty --pages manual.pdf "$(((10#$i % 80) + 1))-$(((10#$i % 80) + 10))" -- "parts/p$i.pdf"; done
mkdir -p cut qcut
cp long.pdf cut/long.pdf
alternate combine.json "" \
  "ours combine 50" "$bench combine ours.pdf parts/*.pdf" \
  "qpdf combine 50" "qpdf --empty --pages parts/*.pdf -- peer.pdf"
alternate split.json "rm -f cut/long\ * qcut/*" \
  "ours split 500/10" "$split_bench cut/long.pdf 10" \
  "qpdf split 500/10" "qpdf --split-pages=10 long.pdf qcut/part-%d.pdf"
qpdf --check ours.pdf >/dev/null && echo "combined: qpdf --check clean, $(qpdf --show-npages ours.pdf) pages"
python3 - <<'PY'
import json
import statistics
for name in ("combine", "split"):
    r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(f"{name}.json"))["results"]}
    ours = [v for k, v in r.items() if k.startswith("ours") and not k.endswith("in process")][0]
    inner = [v for k, v in r.items() if k.endswith("in process")][0]
    peer = [v for k, v in r.items() if k.startswith("qpdf")][0]
    print(f"{name}: ours {ours:.3f} s, qpdf {peer:.3f} s, ours/qpdf = {ours / peer:.2f} (medians of whole processes); "
          f"ours in process {inner:.3f} s, against qpdf's whole process {inner / peer:.2f}")
PY
rm -rf parts cut qcut ours.pdf peer.pdf

# --- 3. compress ---
for i in 1 2 3 4 5 6; do
  vips perlin p.v 4032 3024 --cell-size $((150 + i * 40)) --seed "$i"
  # Perlin noise is about ±0.5: smooth shapes with sensor grain over them, well within 0…255.
  vips gaussnoise n.v 4032 3024 --sigma 0.05 --mean 0
  vips add p.v n.v pn.v
  vips linear pn.v r.v 200 $((100 + i * 10)) && vips linear pn.v g.v 190 110 && vips linear pn.v b.v 180 $((140 - i * 8))
  vips bandjoin "r.v g.v b.v" rgb.v && vips cast rgb.v rgb8.v uchar
  vips copy rgb8.v "photo$i.jpg[Q=92]"
done
rm -f ./*.v
img2pdf photo*.jpg -o photos.pdf
# A report with pictures, as LibreOffice writes it.
{
  echo "<html><body><h1>Quarterly report</h1>"
  for i in 1 2 3 4 5 6; do
    echo "<h2>Region $i</h2><p>$(printf 'Sales grew steadily across every product line this quarter. %.0s' $(seq 30))</p>"
    echo "<p><img src=\"photo$i.jpg\" width=\"600\"></p>"
  done
  echo "</body></html>"
} >report.html
timeout 120 soffice --headless -env:UserInstallation=file://$work/lo --convert-to pdf:writer_pdf_Export report.html >/dev/null 2>&1 || true
for source in photos.pdf report.pdf; do
  [ -f "$source" ] || { echo "$source: not made (LibreOffice missing?)"; continue; }
  echo "$source: $(stat -c %s "$source") bytes, $(qpdf --show-npages "$source") pages"
  base=${source%.pdf}
  # Ours and gs take turns, a level of ours beside its gs setting.
  cmds=()
  for pair in light:printer balanced:ebook strong:screen; do
    level=${pair%%:*} setting=${pair##*:}
    cmds+=("ours $level" "$bench compress $source $level")
    cmds+=("gs /$setting" "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/$setting -sOutputFile=gs-$setting.pdf $source")
  done
  alternate "compress-$base.json" "rm -f '$base Compressed'*.pdf" "${cmds[@]}"
  # Sizes, and the processor time (user + system) of one more run of each.
  cpu() { /usr/bin/time -f "%U %S" -o cpu.txt "$@" >out.txt 2>/dev/null; awk '{printf "%.2f", $1 + $2}' cpu.txt; }
  for pair in light:printer balanced:ebook strong:screen; do
    level=${pair%%:*} setting=${pair##*:}
    rm -f "$base Compressed"*.pdf
    ours_cpu=$(cpu "$bench" compress "$source" "$level")
    out=$(cat out.txt)
    if [ "$out" = "not smaller" ]; then size=$(stat -c %s "$source"); note="(not smaller: nothing written)"; else size=$(stat -c %s "$out"); note=$(qpdf --check "$out" >/dev/null 2>&1 && echo "qpdf --check clean" || echo "qpdf --check FAILED"); fi
    gs_cpu=$(cpu gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/$setting -sOutputFile=gs-$setting.pdf "$source")
    echo "  ours $level: $size bytes $note, ${ours_cpu} s processor; gs /$setting: $(stat -c %s "gs-$setting.pdf") bytes, ${gs_cpu} s processor"
  done
  python3 - "$base" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(f"compress-{sys.argv[1]}.json"))["results"]}
print("  median times (s):", {k: round(v, 3) for k, v in r.items()})
for ours, gs in (("ours light", "gs /printer"), ("ours balanced", "gs /ebook"), ("ours strong", "gs /screen")):
    print(f"  {ours} / {gs} = {r[ours] / r[gs]:.2f}")
PY
  rm -f "$base Compressed"*.pdf gs-*.pdf
done
rm -rf photo*.jpg photos.pdf report.* lo

# --- 4. OCR ---
python3 - <<'PY'
import random
random.seed(7)
words = ("invoice payment account balance customer order delivery quantity price total number "
         "address street office market report summary contract service period amount").split()
pages = []
for p in range(20):
    lines = [" ".join(random.choice(words).capitalize() if i == 0 else random.choice(words) for i in range(8)) for _ in range(24)]
    pages.append(lines)
open("truth.txt", "w").write("\n".join(" ".join(l) for l in pages))
for p, lines in enumerate(pages):
    open(f"page{p:02d}.txt", "w").write("\n".join(lines))
PY
for f in page*.txt; do
  vips text "${f%.txt}.v" "$(cat "$f")" --dpi 300 --font "DejaVu Serif 11" --width 2200
  vips embed "${f%.txt}.v" "${f%.txt}-e.v" 150 150 2550 3300 --extend white
  vips invert "${f%.txt}-e.v" "${f%.txt}-i.v"
  vips copy "${f%.txt}-i.v" "${f%.txt}.png[compression=1]"
done
rm -f ./*.v
for f in page*.png; do vips copy "$f" "${f%.png}-300.png" ; done
img2pdf --imgsize 300dpix300dpi page??.png -o scan.pdf
langs=$(tesseract --list-langs 2>/dev/null | tail -n +2 | grep -x -E "eng|deu|fra" | paste -sd+)
echo "scan.pdf: 20 pages at 300 dpi; languages $langs"
hyperfine --runs 3 --warmup 0 --export-json ocr.json \
  --prepare "rm -f 'scan OCR'*.pdf peer.pdf" \
  -n "ours ocr" "$bench ocr scan.pdf" \
  -n "ocrmypdf" "ocrmypdf -q -l $langs --jobs $(nproc) --output-type pdf scan.pdf peer.pdf" >/dev/null
rm -f "scan OCR"*.pdf peer.pdf
/usr/bin/time -v "$bench" ocr scan.pdf >/dev/null 2>ours.time
/usr/bin/time -v ocrmypdf -q -l "$langs" --jobs "$(nproc)" --output-type pdf scan.pdf peer.pdf 2>peer.time
for f in page??.png; do tesseract "$f" - -l "$langs" 2>/dev/null; done >tess.txt
pdftotext "scan OCR.pdf" ours.txt
pdftotext peer.pdf peer.txt
python3 - <<'PY'
import json, difflib
truth = open("truth.txt").read().split()
def accuracy(path):
    got = open(path).read().split()
    m = difflib.SequenceMatcher(None, truth, got, autojunk=False)
    return 100.0 * sum(b.size for b in m.get_matching_blocks()) / len(truth)
r = {x["command"]: x["mean"] for x in json.load(open("ocr.json"))["results"]}
print(f"OCR 20 pages: ours {r['ours ocr']:.2f} s, ocrmypdf {r['ocrmypdf']:.2f} s, ours/ocrmypdf = {r['ours ocr'] / r['ocrmypdf']:.2f}")
print(f"word accuracy: ours {accuracy('ours.txt'):.1f} %, ocrmypdf {accuracy('peer.txt'):.1f} %, tesseract {accuracy('tess.txt'):.1f} %")
PY
echo "peak memory: ours $(peak ours.time) kB, ocrmypdf $(peak peer.time) kB"
# Words of the text layer inside the picture's word boxes (tesseract's hOCR of page 1).
tesseract page00.png page00 -l "$langs" hocr 2>/dev/null
pdftotext -f 1 -l 1 -bbox "scan OCR.pdf" bbox.html
python3 - <<'PY'
import re
hocr = open("page00.hocr").read()
boxes = [(w, tuple(int(v) for v in b.split())) for b, w in re.findall(r"bbox (\d+ \d+ \d+ \d+)[^>]*>([^<]+)</span>", hocr)]
words = re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)<', open("bbox.html").read())
scale = 300 / 72
inside = 0
for x0, y0, x1, y1, w in words:
    cx, cy = (float(x0) + float(x1)) / 2 * scale, (float(y0) + float(y1)) / 2 * scale
    if any(b[0] - 4 <= cx <= b[2] + 4 and b[1] - 4 <= cy <= b[3] + 4 for _, b in boxes):
        inside += 1
print(f"page 1: {inside} of {len(words)} words of our text layer sit inside tesseract's word boxes")
PY
rm -f page* scan* truth.txt tess.txt ours.* peer.* bbox.html ocr.json

# --- 5. scanned posters ---
vips gaussnoise noise.v 9933 14043 --mean 215 --sigma 25
vips cast noise.v grey.v uchar
vips text text.v "<span font='DejaVu Sans 60'>Invoice number 4711 for the quarterly review</span>" --dpi 300
vips invert text.v line.v
vips insert grey.v line.v one.v 600 1200
vips insert one.v line.v two.v 600 6000
vips copy two.v poster.v --xres 11.811 --yres 11.811
vips jpegsave poster.v poster.jpg --Q 75
rm -f ./*.v
img2pdf poster.jpg -o poster.pdf 2>/dev/null
qpdf --empty --pages poster.pdf poster.pdf poster.pdf poster.pdf poster.pdf poster.pdf poster.pdf poster.pdf -- posters.pdf
/usr/bin/time -f "%e" -o posters.time "$bench" ocr-peak posters.pdf >posters.txt
echo "OCR of 8 A0 posters: $(cat posters.time) s, peak $(awk '/peak_kb/ {print $2}' posters.txt) kB"
for _ in $(seq "$runs"); do "$bench" cancel poster.pdf 300 | awk '/cancel_ms/ {print $2}'; done >cancel.txt
echo "cancel of a 300-dpi A0 render 300 ms after its start: $(sort -n cancel.txt | paste -sd' ') ms"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
