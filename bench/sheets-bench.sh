#!/usr/bin/env bash
# CSV -> XLSX of ROWS records (1,000,000 unless given), as a user runs it
# (`toviconvert convert --to xlsx`), against Python's openpyxl in write-only mode
# given the same cells (plain decimals as numbers, the rest as text). Each run is
# timed by /usr/bin/time for wall time and peak memory; prints the best time and
# the highest peak of each, their ratios, and checks both workbooks with unzip.
#   bench/sheets-bench.sh [BUILD_DIR] [ROWS] [RUNS]
# BUILD_DIR (default build) is configured and built here when needed; with
# TOVICONVERT=/path/to/toviconvert that binary is timed instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-1000000}
runs=${3:-3}
python=/usr/bin/python3

. bench/toviconvert.sh
tool=$(tovi_binary "$build" RelWithDebInfo)
"$python" -c 'import openpyxl' 2>/dev/null || { echo "python3-openpyxl is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/tovi-sheets-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Orders of a shop: numbers, dates, names with accents, quoted commas and quotes.
"$python" - data.csv "$rows" <<'PY'
import sys
rows = int(sys.argv[2])
cities = ["Lisbon", "São Paulo", "Madrid", '"Porto, PT"', "Zürich", "Kyoto"]
state = 88172645463325252
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    f.write("id,name,city,amount,quantity,date,note\n")
    out = []
    for i in range(1, rows + 1):
        state ^= (state << 13) & 0xFFFFFFFFFFFFFFFF
        state ^= state >> 7
        state ^= (state << 17) & 0xFFFFFFFFFFFFFFFF
        note = '"said ""hello"""' if state % 7 == 0 else ""
        out.append(f"{i},Customer {state % 100000},{cities[state % 6]},{state % 1000000 / 100:.2f},{state % 50},"
                   f"2024-{1 + state % 12:02d}-{1 + state % 28:02d},{note}\n")
        if len(out) == 100000:
            f.write("".join(out)); out = []
    f.write("".join(out))
PY
echo "data.csv: $(stat -c %s data.csv) bytes, $((rows + 1)) lines, $(nproc) hardware threads"

cat > openpyxl_convert.py <<'PY'
import csv, re, sys
from openpyxl import Workbook
number = re.compile(r"-?(0|[1-9]\d{0,14})(\.\d{1,10})?\Z", re.ASCII)
wb = Workbook(write_only=True)
ws = wb.create_sheet("data")
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        ws.append([(float(c) if "." in c else int(c)) if number.match(c) else (c if c else None) for c in row])
wb.save(sys.argv[2])
PY

# One timed run: prints "seconds peak_kilobytes".
timed() {
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null
  cat time.txt
}

ours_t=(); ours_m=(); py_t=(); py_m=()
for _ in $(seq "$runs"); do
  rm -f data*.xlsx
  read -r t m < <(timed env XDG_CONFIG_HOME="$work" "$tool" convert --to xlsx data.csv); ours_t+=("$t"); ours_m+=("$m")
  read -r t m < <(timed "$python" openpyxl_convert.py data.csv openpyxl.xlsx); py_t+=("$t"); py_m+=("$m")
done
unzip -tq data.xlsx >/dev/null
unzip -tq openpyxl.xlsx >/dev/null
echo "workbook sizes: ours $(stat -c %s data.xlsx), openpyxl $(stat -c %s openpyxl.xlsx) bytes"

"$python" - "$runs" "${ours_t[*]}" "${ours_m[*]}" "${py_t[*]}" "${py_m[*]}" <<'PY'
import sys
runs = sys.argv[1]
ot, om, pt, pm = (list(map(float, a.split())) for a in sys.argv[2:6])
print(f"times (s): ours {ot}, openpyxl {pt}")
print(f"best of {runs}: ours {min(ot):.2f} s, openpyxl (write-only) {min(pt):.2f} s; "
      f"openpyxl takes {min(pt) / min(ot):.1f}x as long")
print(f"peak memory: ours {max(om) / 1024:.0f} MB, openpyxl {max(pm) / 1024:.0f} MB; "
      f"ours / openpyxl {max(om) / max(pm):.2f}")
PY
