#!/usr/bin/env bash
# Documents as a user converts them (`toviconvert convert`), against the peer
# tools in the same run, each run timed by /usr/bin/time (wall time, peak memory):
#   1. PDF -> PNG pages at 300 dpi        vs `pdftoppm -r 300 -png`
#   2. PDF -> text                        vs `pdftotext`, for PDF and for PDF twenty
#      times over
#   3. a scanned PDF of SCAN_PAGES pages -> PNG: peak memory against a tenth of
#      the pages (flat: the page pictures held at once do not grow with the
#      page count), and against pdftoppm
#   4. DOCX -> PDF through LibreOffice with a cold profile (empty cache) and a
#      warm one (the template kept by the first run), vs `soffice --convert-to`
#      with a fresh and a reused profile
# Prints the best time of RUNS and the highest peak of each, and the ratios.
#   bench/documents-bench.sh [BUILD_DIR] [PDF] [RUNS] [SCAN_PAGES]
# PDF defaults to Debian's libtasn1 manual when installed, else a PDF that
# LibreOffice makes of the GPL's text. With TOVICONVERT=/path/to/toviconvert
# that binary is timed instead of BUILD_DIR's.
set -euo pipefail
trap 'echo "documents-bench: failed at line $LINENO" >&2' ERR
cd "$(dirname "$0")/.."
build=${1:-build}
pdf=${2:-}
runs=${3:-3}
scanPages=${4:-500}

. bench/toviconvert.sh
tool=$(tovi_binary "$build" RelWithDebInfo)
for peer in pdftoppm pdftotext qpdf soffice convert; do
  command -v "$peer" >/dev/null || { echo "$peer is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tovi-documents-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$work/config" "$work/cache"

if [ -z "$pdf" ] && [ -f /usr/share/doc/libtasn1-doc/libtasn1.pdf ]; then
  pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
fi
if [ -z "$pdf" ]; then
  mkdir "$work/make"
  cp /usr/share/common-licenses/GPL-3 "$work/make/GPL.txt"
  soffice --headless "-env:UserInstallation=file://$work/make/profile" --convert-to pdf --outdir "$work/make" \
    "$work/make/GPL.txt" >/dev/null 2>&1
  pdf=$work/make/GPL.pdf
fi
cp "$pdf" "$work/doc.pdf"
cd "$work"
echo "PDF: $pdf, $(pdfinfo doc.pdf | awk '/^Pages:/ {print $2}') pages; $(nproc) hardware threads (shared machine)"

# One timed run: prints "seconds peak_kilobytes".
timed() {
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || { echo "documents-bench: $* failed" >&2; return 1; }
  cat time.txt
}

# compare NAME OURS_TIMES OURS_PEAKS PEER_TIMES PEER_PEAKS PEER_NAME
compare() {
  python3 - "$@" <<'PY'
import sys
name, ot, om, pt, pm, peer = sys.argv[1:7]
ot, om, pt, pm = (list(map(float, a.split())) for a in (ot, om, pt, pm))
print(f"{name}: ours best {min(ot):.2f} s, {peer} best {min(pt):.2f} s, ours / {peer} {min(ot) / min(pt):.2f}; "
      f"peak memory ours {max(om) / 1024:.0f} MB, {peer} {max(pm) / 1024:.0f} MB")
PY
}

# 1. Page images.
ot=(); om=(); pt=(); pm=()
for _ in $(seq "$runs"); do
  rm -rf ours peer && mkdir ours peer && ln -s ../doc.pdf ours/doc.pdf
  read -r t m < <(timed "$tool" convert --to png ours/doc.pdf); ot+=("$t"); om+=("$m")
  read -r t m < <(timed pdftoppm -r 300 -png doc.pdf peer/page); pt+=("$t"); pm+=("$m")
done
[ "$(find ours -name '*.png' | wc -l)" = "$(find peer -name '*.png' | wc -l)" ] || { echo "page counts differ" >&2; exit 1; }
compare "PDF -> PNG at 300 dpi" "${ot[*]}" "${om[*]}" "${pt[*]}" "${pm[*]}" pdftoppm

# 2. Text.
ot=(); om=(); pt=(); pm=()
for _ in $(seq "$runs"); do
  rm -rf ours && mkdir ours && ln -s ../doc.pdf ours/doc.pdf
  read -r t m < <(timed "$tool" convert --to txt ours/doc.pdf); ot+=("$t"); om+=("$m")
  read -r t m < <(timed pdftotext doc.pdf peer.txt); pt+=("$t"); pm+=("$m")
done
compare "PDF -> text" "${ot[*]}" "${om[*]}" "${pt[*]}" "${pm[*]}" pdftotext
# The same document twenty times over: the start of the program weighs less.
qpdf --empty --pages $(yes doc.pdf | head -n 20) -- big.pdf
ot=(); om=(); pt=(); pm=()
for _ in $(seq "$runs"); do
  rm -f big.txt peer-big.txt
  read -r t m < <(timed "$tool" convert --to txt big.pdf); ot+=("$t"); om+=("$m")
  read -r t m < <(timed pdftotext big.pdf peer-big.txt); pt+=("$t"); pm+=("$m")
done
compare "PDF -> text, $(pdfinfo big.pdf | awk '/^Pages:/ {print $2}') pages" "${ot[*]}" "${om[*]}" "${pt[*]}" \
  "${pm[*]}" pdftotext

# 3. A scan of many pages: one grey Letter page photographed at 200 dpi, repeated.
convert -size 1700x2200 plasma:fractal -blur 0x2 -colorspace Gray -quality 80 -density 200 -units PixelsPerInch \
  scan.jpg
"$tool" convert --to pdf scan.jpg >/dev/null
mv scan.pdf scan1.pdf
tenth=$(( scanPages / 10 > 1 ? scanPages / 10 : 1 ))
qpdf --empty --pages $(yes scan1.pdf | head -n "$scanPages") -- scan.pdf
qpdf --empty --pages $(yes scan1.pdf | head -n "$tenth") -- scan-tenth.pdf
rm -rf ours peer && mkdir ours peer
read -r tTenth mTenth < <(timed "$tool" convert --to png scan-tenth.pdf)
rm -f scan-tenth*.png
read -r tAll mAll < <(timed "$tool" convert --to png scan.pdf)
[ "$(find . -maxdepth 1 -name 'scan Page *.png' | wc -l)" = "$scanPages" ] || { echo "scan pages missing" >&2; exit 1; }
rm -f scan\ Page\ *.png
read -r tPeer mPeer < <(timed pdftoppm -r 300 -png scan.pdf peer/page)
rm -rf peer
python3 - "$scanPages" "$tenth" "$tAll" "$mAll" "$tTenth" "$mTenth" "$tPeer" "$mPeer" <<'PY'
import sys
pages, tenth = sys.argv[1:3]
tAll, mAll, tTenth, mTenth, tPeer, mPeer = map(float, sys.argv[3:9])
print(f"scan of {pages} pages -> PNG: ours {tAll:.1f} s, peak {mAll / 1024:.0f} MB "
      f"({tenth} pages: peak {mTenth / 1024:.0f} MB, ratio {mAll / mTenth:.2f}); "
      f"pdftoppm {tPeer:.1f} s, peak {mPeer / 1024:.0f} MB; time ours / pdftoppm {tAll / tPeer:.2f}")
PY

# 4. DOCX -> PDF through LibreOffice.
if [ -f /usr/share/common-licenses/GPL-3 ]; then
  mkdir make-docx
  cp /usr/share/common-licenses/GPL-3 make-docx/letter.txt
  soffice --headless "-env:UserInstallation=file://$work/make-docx/profile" --convert-to docx \
    --outdir make-docx make-docx/letter.txt >/dev/null 2>&1
  cp make-docx/letter.docx letter.docx
  rm -rf make-docx
  cold_o=(); warm_o=(); cold_p=(); warm_p=(); mem_o=(); mem_p=()
  for _ in $(seq "$runs"); do
    rm -rf "$XDG_CACHE_HOME" letter*.pdf peer-profile peer && mkdir -p "$XDG_CACHE_HOME" peer
    read -r t m < <(timed "$tool" convert --to pdf letter.docx); cold_o+=("$t"); mem_o+=("$m")
    rm -f letter*.pdf
    read -r t m < <(timed "$tool" convert --to pdf letter.docx); warm_o+=("$t"); mem_o+=("$m")
    read -r t m < <(timed soffice --headless "-env:UserInstallation=file://$work/peer-profile" --convert-to pdf \
      --outdir peer letter.docx); cold_p+=("$t"); mem_p+=("$m")
    rm -f peer/*.pdf
    read -r t m < <(timed soffice --headless "-env:UserInstallation=file://$work/peer-profile" --convert-to pdf \
      --outdir peer letter.docx); warm_p+=("$t"); mem_p+=("$m")
  done
  [ -s letter.pdf ] || { echo "no PDF of the DOCX" >&2; exit 1; }
  python3 - "${cold_o[*]}" "${warm_o[*]}" "${cold_p[*]}" "${warm_p[*]}" <<'PY'
import sys
co, wo, cp, wp = (list(map(float, a.split())) for a in sys.argv[1:5])
print(f"DOCX -> PDF (LibreOffice): cold profile ours {min(co):.2f} s vs soffice {min(cp):.2f} s "
      f"(ratio {min(co) / min(cp):.2f}); warm ours {min(wo):.2f} s vs soffice {min(wp):.2f} s "
      f"(ratio {min(wo) / min(wp):.2f})")
PY
fi
