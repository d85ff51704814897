#!/bin/bash
# Markdown to PDF of hostile shapes at 1x, 4x and 16x their size: one huge code block,
# thousands of short paragraphs, a long table, long list items, many footnotes, and the
# concatenated READMEs of /usr/share/doc. Prints the conversion time of each size and its
# ratio to the 1x time (4 and 16 when time is linear in the input), beside pandoc converting
# the same file to DOCX in the same run (pandoc has no PDF engine here; its DOCX writer is the
# nearest peer).
#   taskset -c 6,7 bench/markdown-pdf-bench.sh BUILD_DIR [BASE_KB]
#     (configured with -DTOVI_BENCH=ON, Release; BASE_KB, default 300, is the 1x size)
#   Environment: PANDOC_LIMIT (default 120) stops pandoc after that many seconds; it is
#   superlinear on the READMEs (over five minutes at 400 KB).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [BASE_KB]}
base=$((${2:-300} * 1024))
bench=$build/bench/tovi_markdown_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTOVI_BENCH=ON and build tovi_markdown_bench" >&2; exit 2; }
for tool in pandoc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/markdown-pdf-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "cores: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //'), load: $(cut -d' ' -f1-3 /proc/loadavg)"

# shape bytes file: writes a document of that shape of about that many bytes.
python3 - "$work" "$base" <<'PY'
import glob, gzip, sys
work, base = sys.argv[1], int(sys.argv[2])

def code(n):
    lines, size, i = ["```"], 0, 0
    while size < n:
        i += 1
        line = f"    value_{i} = compute({i}, other_{i % 97});  // line {i}"
        lines.append(line)
        size += len(line) + 1
    return "\n".join(lines + ["```", ""])

def paragraphs(n):
    out, size, i = [], 0, 0
    while size < n:
        i += 1
        p = f"Paragraph {i} is short."
        out.append(p)
        size += len(p) + 2
    return "\n\n".join(out) + "\n"

def table(n):
    out, size, i = ["| name | value | note |", "|---|--:|---|"], 0, 0
    while size < n:
        i += 1
        row = f"| row {i} | {i * 7} | a note on row {i} |"
        out.append(row)
        size += len(row) + 1
    return "\n".join(out) + "\n"

def items(n):
    out, size, i = [], 0, 0
    while size < n:
        i += 1
        item = f"{i}. " + " ".join(f"item{i}word{j}" for j in range(60))
        out.append(item)
        size += len(item) + 1
    return "\n".join(out) + "\n"

def notes(n):
    text, defs, size, i = [], [], 0, 0
    while size < n:
        i += 1
        text.append(f"Sentence {i} with a note.[^{i}]")
        defs.append(f"[^{i}]: The note number {i}.")
        size += len(text[-1]) + len(defs[-1]) + 2
    return " ".join(text) + "\n\n" + "\n".join(defs) + "\n"

readmes = []
for path in sorted(glob.glob("/usr/share/doc/*/README*")):
    try:
        data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        readmes.append(data.decode("utf-8"))
    except (OSError, UnicodeDecodeError, EOFError):
        pass
readme = "\n\n".join(readmes)

def docs(n):
    out = readme
    while len(out) < n:
        out += "\n\n" + readme
    return out[:n].rsplit("\n", 1)[0] + "\n"

for name, make in (("code", code), ("paragraphs", paragraphs), ("table", table), ("items", items),
                   ("notes", notes), ("readmes", docs)):
    for scale in (1, 4, 16):
        with open(f"{work}/{name}-{scale}.md", "w") as f:
            f.write(make(base * scale))
PY

# One conversion in its own process: its conversion time in seconds, as the bench reports it.
ours() {
  rm -f "$work/out.pdf"
  "$bench" pdf "$1" "$work/out.pdf" 2>&1 >/dev/null | sed -n 's/^conversion \([0-9.]*\) ms$/\1/p' \
    | awk '{ printf "%.3f\n", $1 / 1000 }'
}
# pandoc's time, or nothing when it takes longer than PANDOC_LIMIT seconds (default 120).
theirs() {
  local start end
  start=$(date +%s%N)
  timeout "${PANDOC_LIMIT:-120}" pandoc --quiet -f markdown -t docx "$1" -o "$work/out.docx" || return 0
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}

printf '%-11s %5s %8s %10s %8s %10s %10s\n' shape size "KB" "tovi s" "x 1x" "pandoc s" "x 1x"
for name in code paragraphs table items notes readmes; do
  for scale in 1 4 16; do
    file=$work/$name-$scale.md
    t=$(ours "$file")
    p=$(theirs "$file")
    [ "$scale" = 1 ] && { t1=$t; p1=$p; }
    if [ -n "$p" ] && [ -n "$p1" ]; then
      pandocColumns=$(awk -v a="$p" -v b="$p1" 'BEGIN { printf "%10.2f %10.1f", a, a / b }')
    else
      pandocColumns=$(printf '%10s %10s' ">${PANDOC_LIMIT:-120}" -)
    fi
    printf '%-11s %4sx %8d %10.2f %8.1f %s\n' "$name" "$scale" $(($(wc -c < "$file") / 1024)) \
      "$t" "$(awk -v a="$t" -v b="$t1" 'BEGIN { print a / b }')" "$pandocColumns"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
