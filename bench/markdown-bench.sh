#!/bin/bash
# Markdown to HTML and DOCX of a generated 1 MB document, in the same hyperfine runs as
# `pandoc -f markdown` (and `cmark-gfm` for HTML); then the in-process conversion times and
# the hostile 1 MB inputs one by one; then every writer at 5, 10 and 20 MB with its time and
# peak memory above the same conversion of an empty file (PDF against its own smaller size
# and against DOCX; DOCX, RTF, HTML and plain text against pandoc in the same run), and the
# writers on a 10 MB paragraph on a single line.
#   taskset -c 6,7 bench/markdown-bench.sh BUILD_DIR [SIZES_MB]
#     (configured with -DTOVI_BENCH=ON, Release; SIZES_MB defaults to "5 10 20"; pin both sides
#     to the same cores with taskset, which every child inherits)
#   Environment: SIZES_ONLY=1 skips the 1 MB comparisons and the hostile inputs; PANDOC_SIZES
#   (default "5 10") are the sizes pandoc converts to DOCX and RTF, pandoc's HTML and plain text
#   run at the first of them (pandoc takes some 7 s a megabyte); LINE_MB (default 10) is the size
#   of the single-line paragraph.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SIZES_MB]}
sizes=${2:-5 10 20}
bench=$build/bench/tovi_markdown_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTOVI_BENCH=ON and build tovi_markdown_bench" >&2; exit 2; }
for tool in hyperfine pandoc cmark-gfm python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/markdown-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "cores: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -z "${SIZES_ONLY:-}" ]; then
"$bench" generate "$work/doc.md" 1048576
echo "input: $(wc -c < "$work/doc.md") bytes"

# Each tovi run is a whole process: start, read, decode, parse, render, publish (with its flush).
hyperfine -N --warmup 2 --min-runs 15 --export-json "$work/html.json" \
  --prepare "rm -f $work/tovi.html" \
  -n tovi "$bench html $work/doc.md $work/tovi.html" \
  -n pandoc "pandoc --quiet -f markdown -t html $work/doc.md -o $work/pandoc.html" \
  -n cmark-gfm "cmark-gfm $work/doc.md"
hyperfine -N --warmup 1 --min-runs 10 --export-json "$work/docx.json" \
  --prepare "rm -f $work/tovi.docx $work/pandoc.docx" \
  -n tovi "$bench docx $work/doc.md $work/tovi.docx" \
  -n pandoc "pandoc --quiet -f markdown -t docx $work/doc.md -o $work/pandoc.docx"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for output, others in (("html", ("pandoc", "cmark-gfm")), ("docx", ("pandoc",))):
    results = {r["command"]: r for r in json.load(open(f"{work}/{output}.json"))["results"]}
    tovi = results["tovi"]["median"]
    for other in others:
        print(f"{output}: tovi {tovi * 1000:.1f} ms, {other} {results[other]['median'] * 1000:.1f} ms "
              f"(medians): tovi is {results[other]['median'] / tovi:.1f}x faster")
PY

# The conversion alone, as the running application does it (no process start).
for output in html docx; do
  for i in $(seq 12); do
    rm -f "$work/in-process.$output"
    "$bench" "$output" "$work/doc.md" "$work/in-process.$output" 2>&1 | sed -n 's/^conversion \([0-9.]*\) ms$/\1/p'
  done | sort -n | awk -v o="$output" '{ t[NR] = $1 } END { printf "%s in process: median %.1f ms (min %.1f, max %.1f)\n", o, t[int((NR + 1) / 2)], t[1], t[NR] }'
done

writers=$build/bench/tovi_markdown_writers_bench
if [ -x "$writers" ]; then
  echo "stages in process, one after the other:"
  "$writers" stages "$work/doc.md"
fi

echo
echo "hostile 1 MB inputs (parse + HTML + plain text):"
"$bench" hostile

fi

# One conversion in its own process: "seconds peak_KiB" (conversion time as the bench reports
# it, peak resident memory of the whole process).
run() {
  local output=$1 input=$2 out=$3
  rm -f "$out"
  /usr/bin/time -f "%M" -o "$work/rss" "$bench" "$output" "$input" "$out" 2> "$work/err" || { cat "$work/err" >&2; return 1; }
  local ms
  ms=$(sed -n 's/^conversion \([0-9.]*\) ms$/\1/p' "$work/err")
  echo "$(python3 -c "print(round($ms / 1000, 3))") $(cat "$work/rss")"
}

echo
echo "every writer by input size (seconds of conversion; peak memory of the process, and above the"
echo "same conversion of an empty file per input byte; pandoc as a whole process, pinned alike):"
"$bench" generate "$work/empty.md" 0
declare -A base
for output in docx pdf rtf html txt; do
  read -r _ base[$output] < <(run "$output" "$work/empty.md" "$work/empty.$output")
done
echo "  (an empty file peaks at $((base[txt] / 1024)) MiB to txt, $((base[pdf] / 1024)) MiB to pdf)"
pandocSizes=${PANDOC_SIZES-5 10}
firstPandoc=${pandocSizes%% *}
: > "$work/table"
for mb in $sizes; do
  "$bench" generate "$work/doc$mb.md" $((mb * 1048576))
  bytes=$(wc -c < "$work/doc$mb.md")
  for output in docx pdf rtf html txt; do
    read -r seconds rss < <(run "$output" "$work/doc$mb.md" "$work/doc$mb.$output")
    pandocSeconds=- pandocRss=-
    if [ "$output" != pdf ] && [[ " $pandocSizes " == *" $mb "* ]] \
       && { [ "$output" = docx ] || [ "$output" = rtf ] || [ "$mb" = "$firstPandoc" ]; }; then
      to=$output; [ "$output" = txt ] && to=plain
      rm -f "$work/pandoc.$output"
      /usr/bin/time -f "%e %M" -o "$work/pandoc-rss" pandoc --quiet -f markdown -t "$to" -s "$work/doc$mb.md" \
        -o "$work/pandoc.$output"
      read -r pandocSeconds pandocRss < "$work/pandoc-rss"
    fi
    echo "$mb $output $seconds $rss $bytes ${base[$output]} $pandocSeconds $pandocRss" >> "$work/table"
  done
  rm -f "$work/doc$mb".*[!d]
done
python3 - "$work/table" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
t = {}
print(f"  {'MB':>3} {'format':<6} {'seconds':>8} {'peak MiB':>9} {'above/input':>12} {'pandoc s':>9} {'pandoc MiB':>11} {'tovi faster':>12}")
for mb, fmt, seconds, rss, size, base, ps, prss in rows:
    t[(int(mb), fmt)] = float(seconds)
    ratio = (int(rss) - int(base)) * 1024 / int(size)
    line = f"  {mb:>3} {fmt:<6} {float(seconds):8.2f} {int(rss) / 1024:9.0f} {ratio:11.1f}x"
    if ps != "-":
        line += f" {float(ps):9.2f} {int(prss) / 1024:11.0f} {float(ps) / float(seconds):11.1f}x"
    print(line)
sizes = sorted({k[0] for k in t})
for fmt in ("pdf", "rtf", "docx", "html", "txt"):
    for a, b in zip(sizes, sizes[1:]):
        print(f"  {fmt}: {b} MB takes {t[(b, fmt)] / t[(a, fmt)]:.2f}x the time of {a} MB ({b / a:.1f}x the input)")
for mb in sizes:
    print(f"  {mb} MB: pdf takes {t[(mb, 'pdf')] / t[(mb, 'docx')]:.1f}x the time of docx")
PY

lineMB=${LINE_MB:-10}
echo
echo "a $lineMB MB paragraph on a single line:"
"$bench" line "$work/line.md" $((lineMB * 1048576))
bytes=$(wc -c < "$work/line.md")
for output in txt html docx pdf rtf; do
  read -r seconds rss < <(run "$output" "$work/line.md" "$work/line.$output")
  python3 -c "print(f'  {\"$output\":<5} {$seconds:7.2f} s, peak {$rss / 1024:5.0f} MiB ({($rss - ${base[$output]}) * 1024 / $bytes:.1f}x the input above an empty file)')"
done
