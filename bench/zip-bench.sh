#!/usr/bin/env bash
# ZipWriter (in process, all cores and one thread) against zip -9 -X -q on the
# same ~6 MB WordprocessingML-like file, in one hyperfine run; prints the
# archive sizes and the ratios of the mean times.
#   bench/zip-bench.sh [BUILD_DIR] [MEGABYTES]
# BUILD_DIR is configured here with -DTOVI_BENCH=ON when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${2:-6}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON -DTOVI_CORE_ONLY=ON >/dev/null
fi
cmake --build "$build" --target tovi_zip_bench >/dev/null
bench=$(realpath "$build/bench/tovi_zip_bench")

work=$(mktemp -d /tmp/tovi-zip-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bench" generate document.xml "$megabytes"
echo "document.xml: $(stat -c %s document.xml) bytes, $(nproc) hardware threads"

hyperfine --warmup 2 --min-runs 10 --export-json times.json \
  --prepare 'rm -f ours.zip one.zip zip.zip' \
  -n ZipWriter "$bench zip ours.zip document.xml" \
  -n 'ZipWriter, 1 thread' "TOVI_ZIP_THREADS=1 $bench zip one.zip document.xml" \
  -n 'zip -9 -X -q' 'zip -9 -X -q zip.zip document.xml'

# Sizes of one more run of each, checked by unzip.
"$bench" zip ours.zip document.xml
TOVI_ZIP_THREADS=1 "$bench" zip one.zip document.xml
zip -9 -X -q zip.zip document.xml
for archive in ours.zip one.zip zip.zip; do
  unzip -tq "$archive" >/dev/null
done
echo
echo "archive sizes: ZipWriter $(stat -c %s ours.zip), 1 thread $(stat -c %s one.zip), zip -9 $(stat -c %s zip.zip) bytes"
python3 - times.json <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
z = r["zip -9 -X -q"]
for name in ("ZipWriter", "ZipWriter, 1 thread"):
    print(f"{name}: mean {r[name] * 1000:.1f} ms, zip -9 {z * 1000:.1f} ms, ratio {r[name] / z:.3f}")
PY
