#!/usr/bin/env bash
# The Pages window's thumbnails of big scanned documents: the window's model
# opened offscreen on each file, every page drawn a screen of 16 at a time as a
# scroll would, with the peak resident memory of the process (VmHWM), the
# largest sum of it and the children drawing pages (sampled every 50 ms), and
# one pdftoppm child drawing one page as the window does; then how soon closing
# the window frees its workers while a slow page (300,000 filled triangles) is
# drawn (RUNS tries).
#   1. 400 pages of A4 scans, 600 dpi grey (4960 × 7016, JPEG through img2pdf)
#   2. 300 pages of A4 scans, 300 dpi colour (2480 × 3508)
#   3. 40 A0 posters, 300 dpi grey (9933 × 14043)
#   4. 40 pages of A4 scans, 300 dpi colour in JPEG 2000 (OpenJPEG decodes a
#      whole page at full size, 120 MB here, however small it is drawn)
#   taskset -c 2-7 bench/pages-bench.sh [BUILD_DIR]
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
cmake --build "$build" --target tovi_pdf_bench >/dev/null
bench=$(realpath "$(find "$build" -name tovi_pdf_bench -type f -perm -u+x | head -1)")

work=$(mktemp -d /tmp/tovi-pages-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset DISPLAY WAYLAND_DISPLAY
echo "$(nproc) hardware threads, load $(cut -d' ' -f1-3 /proc/loadavg)"

# scans NAME WIDTH HEIGHT BANDS DPI PAGES: a noisy scan with a line of text,
# as a JPEG page repeated PAGES times (qpdf keeps one copy of the picture).
scans() {
  local name=$1 width=$2 height=$3 bands=$4 dpi=$5 pages=$6
  vips gaussnoise noise.v "$width" "$height" --mean 215 --sigma 25
  vips cast noise.v grey.v uchar
  if [ "$bands" = 3 ]; then
    vips bandjoin "grey.v grey.v grey.v" bands.v
    vips linear bands.v tinted.v "1 0.96 0.9" "0 0 0"
    vips cast tinted.v page.v uchar
  else
    cp grey.v page.v
  fi
  vips text text.v "<span font='DejaVu Sans 40'>Invoice number 4711</span>" --dpi "$dpi"
  vips insert page.v text.v lined.v 200 300
  vips copy lined.v scan.v --xres "$(echo "$dpi / 25.4" | bc -l)" --yres "$(echo "$dpi / 25.4" | bc -l)"
  if [ "${JP2:-}" = 1 ]; then
    vips jp2ksave scan.v scan.pic --Q 40
  else
    vips jpegsave scan.v scan.pic --Q 75
  fi
  img2pdf scan.pic -o one.pdf 2>/dev/null
  local args=()
  for _ in $(seq "$pages"); do args+=(one.pdf); done
  qpdf --empty --pages "${args[@]}" -- "$name"
  rm -f ./*.v scan.pic one.pdf
  echo "$name: $pages pages of ${width} × ${height}, $(stat -c %s "$name") bytes"
}

# The largest sum of the resident memory of PID and its children, sampled.
tree_peak() {
  local pid=$1 peak=0 sum
  while kill -0 "$pid" 2>/dev/null; do
    sum=$(ps -o rss= --pid "$pid" --ppid "$pid" | awk '{s += $1} END {print s + 0}')
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.05
  done
  echo "$peak"
}

scroll() {
  "$bench" thumbs "$1" >thumbs.txt 2>/dev/null &
  local pid=$!
  local tree
  tree=$(tree_peak "$pid")
  wait "$pid"
  echo "  all pages drawn in $(awk '/all_pages_ms/ {printf "%.1f s", $2 / 1000}' thumbs.txt)," \
    "first screen $(awk '/first_screen_ms/ {printf "%.0f ms", $2}' thumbs.txt)"
  /usr/bin/time -v pdftoppm -q -cropbox -aa yes -aaVector yes -scale-to 220 -f 2 -l 2 -singlefile "$1" \
    >/dev/null 2>child.time
  echo "  peak: ours $(awk '/^peak_kb / {print $2}' thumbs.txt) kB, with the drawing children $tree kB," \
    "one drawing child $(grep 'Maximum resident' child.time | awk '{print $6}') kB"
}

scans scans-600.pdf 4960 7016 1 600 400
scroll scans-600.pdf
scans scans-colour.pdf 2480 3508 3 300 300
scroll scans-colour.pdf
scans posters.pdf 9933 14043 1 300 40
scroll posters.pdf
JP2=1 scans scans-jpx.pdf 2480 3508 3 300 40
scroll scans-jpx.pdf
rm -f scans-600.pdf scans-colour.pdf posters.pdf scans-jpx.pdf

# A page of 300,000 small filled triangles, then 20 plain pages.
python3 - <<'PY'
import random, zlib
random.seed(1)
shapes = []
for _ in range(300000):
    x, y = random.uniform(0, 595), random.uniform(0, 842)
    d = [random.uniform(-30, 30) for _ in range(4)]
    shapes.append(f"{x:.1f} {y:.1f} m {x + d[0]:.1f} {y + d[1]:.1f} l {x + d[2]:.1f} {y + d[3]:.1f} l f\n")
plain = b"BT /F1 24 Tf 20 60 Td (Page) Tj ET"
slow = zlib.compress("".join(shapes).encode())
objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(21))
objects.append(f"<< /Type /Pages /Kids [{kids}] /Count 21 >>".encode())
font = b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
for i in range(21):
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R %s >>" % (4 + 2 * i, font))
    if i == 0:
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(slow) + slow + b"\nendstream")
    else:
        objects.append(b"<< /Length %d >>\nstream\n" % len(plain) + plain + b"\nendstream")
out, offsets = b"%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
open("vector.pdf", "wb").write(out)
PY
start=$(date +%s.%N)
pdftoppm -q -scale-to 220 -f 1 -l 1 -singlefile vector.pdf >/dev/null
echo "the slow page alone (pdftoppm at 220 px): $(echo "$(date +%s.%N) - $start" | bc | xargs printf '%.2f') s"
for _ in $(seq "$runs"); do "$bench" thumbs-close vector.pdf | awk '/close_ms/ {print $2}'; done >close.txt
echo "closing the window 500 ms into its first screen: $(sort -n close.txt | paste -sd' ') ms until no drawing runs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
