#!/bin/bash
# Markdown to HTML and DOCX of a generated 1 MB document, in the same hyperfine runs as
# `pandoc -f markdown` (and `cmark-gfm` for HTML); then the in-process conversion times and
# the hostile 1 MB inputs one by one.
#   bench/markdown-bench.sh BUILD_DIR     (configured with -DTOVI_BENCH=ON, Release)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
bench=$build/bench/tovi_markdown_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTOVI_BENCH=ON and build tovi_markdown_bench" >&2; exit 2; }
for tool in hyperfine pandoc cmark-gfm python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/markdown-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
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
