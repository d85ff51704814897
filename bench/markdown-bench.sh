#!/bin/bash
# Markdown to HTML of a generated 1 MB document: our parser and HTML renderer against
# `pandoc -f markdown -t html` and `cmark-gfm`, in the same hyperfine run; then the hostile
# 1 MB inputs timed one by one.
#   bench/markdown-bench.sh BUILD_DIR     (configured with -DTOVI_BENCH=ON, Release)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
bench=$build/bench/tovi_markdown_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTOVI_BENCH=ON and build tovi_markdown_bench" >&2; exit 2; }
for tool in hyperfine pandoc cmark-gfm; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/markdown-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" generate "$work/doc.md" 1048576
echo "input: $(wc -c < "$work/doc.md") bytes"

hyperfine --warmup 2 --min-runs 10 --export-json "$work/times.json" \
  -n tovi "$bench html '$work/doc.md' '$work/tovi.html'" \
  -n pandoc "pandoc --quiet -f markdown -t html '$work/doc.md' -o '$work/pandoc.html'" \
  -n cmark-gfm "cmark-gfm '$work/doc.md' > '$work/cmark.html'"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tovi = results["tovi"]["median"]
for other in ("pandoc", "cmark-gfm"):
    print(f"tovi vs {other}: {results[other]['median'] / tovi:.1f}x faster "
          f"(median {tovi * 1000:.1f} ms vs {results[other]['median'] * 1000:.1f} ms)")
PY

# The same document to DOCX: our renderer and package (through zip) against `pandoc -t docx`.
writers=$build/bench/tovi_markdown_writers_bench
if [ -x "$writers" ]; then
  echo
  hyperfine --warmup 1 --min-runs 5 --export-json "$work/docx.json" \
    --prepare "rm -f '$work/tovi.docx' '$work/pandoc.docx'" \
    -n tovi-docx "$writers docx '$work/doc.md' '$work/tovi.docx'" \
    -n pandoc-docx "pandoc --quiet -f markdown -t docx '$work/doc.md' -o '$work/pandoc.docx'"
  python3 - "$work/docx.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tovi, pandoc = results["tovi-docx"]["median"], results["pandoc-docx"]["median"]
print(f"tovi vs pandoc (docx): {pandoc / tovi:.1f}x faster (median {tovi * 1000:.1f} ms vs {pandoc * 1000:.1f} ms)")
PY
  echo "stages in process:"
  "$writers" stages "$work/doc.md"
else
  echo "no $writers: build tovi_markdown_writers_bench for the DOCX timing" >&2
fi

echo
echo "hostile 1 MB inputs (parse + HTML + plain text):"
"$bench" hostile
