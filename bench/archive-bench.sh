#!/usr/bin/env bash
# Zip, tar and tar.gz of a 1 GB tree of mixed files through ArchiveConversion,
# against the same zip / bsdtar command run by hand; then extraction of the
# tar.gz and the zip (in process) against bsdtar -x. Runs alternate (ours, by
# hand, ours, …) so that other load on the machine hits both alike; prints the
# median and the best time of each and their ratios.
#   bench/archive-bench.sh [BUILD_DIR] [MEGABYTES]
# BUILD_DIR is configured here with -DTOVI_BENCH=ON when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${2:-1024}
rounds=${ROUNDS:-5}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON -DTOVI_CORE_ONLY=ON >/dev/null
fi
cmake --build "$build" --target tovi_archive_bench >/dev/null
bench=$(realpath "$build/bench/tovi_archive_bench")

work=$(mktemp -d /var/tmp/tovi-archive-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating ${megabytes} MB in $work/tree"
"$bench" generate "$work/tree" "$megabytes"
echo "$(du -sh "$work/tree" | cut -f1) in $(find "$work/tree" | wc -l) entries"
"$bench" list "$work/tree" > "$work/list.txt"
cd "$work"

seconds() { # command… → elapsed seconds of one run
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}
stats() { # times… → "median best"
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; print m, t[1] }'
}

ours_zip() { "$bench" zip "$work/tree" >/dev/null; }
hand_zip() { zip -y "$work/hand.zip" -@ < "$work/list.txt" >/dev/null; }
clean_zip() { rm -f "$work/tree.zip" "$work/hand.zip"; }
excludes=(--no-mac-metadata --exclude .DS_Store --exclude '._*' --exclude __MACOSX)
ours_tar() { "$bench" tar "$work/tree" >/dev/null; }
hand_tar() { bsdtar -cf "$work/hand.tar" "${excludes[@]}" -C "$work" tree; }
clean_tar() { rm -f "$work/tree.tar" "$work/hand.tar"; }
ours_tgz() { "$bench" tgz "$work/tree" >/dev/null; }
hand_tgz() { bsdtar -czf "$work/hand.tar.gz" "${excludes[@]}" -C "$work" tree; }
clean_tgz() { rm -f "$work/tree.tar.gz" "$work/hand.tar.gz"; }
# Extraction of archives made once; each run unpacks beside the archive.
ours_xtgz() { "$bench" extract "$work/x/tree.tar.gz" >/dev/null; }
hand_xtgz() { mkdir "$work/x/hand" && bsdtar -xf "$work/x/tree.tar.gz" -C "$work/x/hand"; }
ours_xzip() { "$bench" extract "$work/x/tree.zip" >/dev/null; }
hand_xzip() { mkdir "$work/x/hand" && bsdtar -xf "$work/x/tree.zip" -C "$work/x/hand"; }
clean_xtgz() { rm -rf "$work/x/tree" "$work/x/hand"; }
clean_xzip() { clean_xtgz; }

mkdir "$work/x"
"$bench" tgz "$work/tree" >/dev/null && mv "$work/tree.tar.gz" "$work/x/"
"$bench" zip "$work/tree" >/dev/null && mv "$work/tree.zip" "$work/x/"

summary=()
for kind in zip tar tgz xtgz xzip; do
  ours=() hand=()
  "clean_$kind"; "ours_$kind"; "clean_$kind"; "hand_$kind"; "clean_$kind"   # warm-up
  for ((i = 0; i < rounds; i++)); do
    sync; ours+=("$(seconds "ours_$kind")"); "clean_$kind"
    sync; hand+=("$(seconds "hand_$kind")"); "clean_$kind"
  done
  read -r om ob <<<"$(stats "${ours[@]}")"
  read -r hm hb <<<"$(stats "${hand[@]}")"
  line=$(awk -v k="$kind" -v om="$om" -v ob="$ob" -v hm="$hm" -v hb="$hb" 'BEGIN {
    printf "%-4s ArchiveConversion median %.2f s (best %.2f), by hand median %.2f s (best %.2f): ratio %.3f (best %.3f)",
           k, om, ob, hm, hb, om / hm, ob / hb }')
  echo "$line"
  summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
