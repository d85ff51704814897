#!/usr/bin/env bash
# Zip and tar.gz of a tree through ArchiveConversion against the peers on the
# same cores: 7z a -tzip -mx=5 and zip -qry for zip, tar -I pigz for tar.gz;
# tar against bsdtar; then extraction of the tar.gz and the zip (in process)
# against bsdtar -x. Both sides run pinned to the same CORES (taskset), with
# the same thread count, and their archives are flushed to disk (sync FILE) as
# ours are; runs alternate (ours, peer, ours, …) so that other
# load hits both alike. Prints the median and best time of each, their
# ratios, the archive sizes and the load average before and after.
#   bench/archive-bench.sh [BUILD_DIR] [MEGABYTES]
# The tree is a copy of SOURCE (default /usr/share/doc: real files, links
# kept; several paths separated by spaces are copied side by side into it, e.g.
# SOURCE="/usr/include /usr/lib/x86_64-linux-gnu/libQt6*.so.6.*" for text and
# binaries), or with MEGABYTES a generated tree of mixed files of that size.
# CORES (default 0-3) names the processors; ROUNDS (default 5) the runs.
# BUILD_DIR is configured here with -DTOVI_BENCH=ON when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
megabytes=${2:-}
rounds=${ROUNDS:-5}
cores=${CORES:-0-3}
source_tree=${SOURCE:-/usr/share/doc}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON -DTOVI_CORE_ONLY=ON >/dev/null
fi
cmake --build "$build" --target tovi_archive_bench >/dev/null
bench=$(realpath "$build/bench/tovi_archive_bench")
pin=(taskset -c "$cores")
threads=$("${pin[@]}" nproc)

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tovi-archive-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -n "$megabytes" ]; then
  echo "generating ${megabytes} MB in $work/tree"
  "$bench" generate "$work/tree" "$megabytes"
else
  echo "copying $source_tree to $work/tree"
  read -r -a sources <<<"$source_tree"
  if [ "${#sources[@]}" -eq 1 ] && [ -d "${sources[0]}" ]; then
    cp -a "${sources[0]}" "$work/tree"
  else
    mkdir "$work/tree"
    # shellcheck disable=SC2086 # patterns in SOURCE are expanded here
    cp -a $source_tree "$work/tree/"
  fi
fi
echo "$(du -sh "$work/tree" | cut -f1) in $(find "$work/tree" | wc -l) entries; cores $cores ($threads threads)"
echo "load before: $(uptime)"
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

excludes=(--no-mac-metadata --exclude .DS_Store --exclude '._*' --exclude __MACOSX)
# Each kind: ours_<kind>, peer_<kind>, clean_<kind>, and its peer's name.
ours_zip() { "${pin[@]}" "$bench" zip "$work/tree" >/dev/null; }
# The peers' outputs are flushed to disk as ours are before they take their names.
peer_zip() { "${pin[@]}" 7z a -tzip -mx=5 -mmt="$threads" -snl "$work/peer.zip" tree >/dev/null && sync "$work/peer.zip"; }
clean_zip() { rm -f "$work/tree.zip" "$work/peer.zip"; }
name_zip="7z a -tzip -mx=5"
ours_infozip() { ours_zip; }
peer_infozip() { "${pin[@]}" zip -qry "$work/peer.zip" tree && sync "$work/peer.zip"; }
clean_infozip() { clean_zip; }
name_infozip="zip -qry"
ours_tgz() { "${pin[@]}" "$bench" tgz "$work/tree" >/dev/null; }
peer_tgz() { "${pin[@]}" tar -I "pigz -p $threads" -cf "$work/peer.tar.gz" tree && sync "$work/peer.tar.gz"; }
clean_tgz() { rm -f "$work/tree.tar.gz" "$work/peer.tar.gz"; }
name_tgz="tar -I pigz"
ours_tar() { "${pin[@]}" "$bench" tar "$work/tree" >/dev/null; }
peer_tar() { "${pin[@]}" bsdtar -cf "$work/peer.tar" "${excludes[@]}" -C "$work" tree && sync "$work/peer.tar"; }
clean_tar() { rm -f "$work/tree.tar" "$work/peer.tar"; }
name_tar="bsdtar -c"
# Extraction of archives made once; each run unpacks beside the archive.
ours_xtgz() { "${pin[@]}" "$bench" extract "$work/x/tree.tar.gz" >/dev/null; }
peer_xtgz() { mkdir "$work/x/peer" && "${pin[@]}" bsdtar -xf "$work/x/tree.tar.gz" -C "$work/x/peer"; }
ours_xzip() { "${pin[@]}" "$bench" extract "$work/x/tree.zip" >/dev/null; }
peer_xzip() { mkdir "$work/x/peer" && "${pin[@]}" bsdtar -xf "$work/x/tree.zip" -C "$work/x/peer"; }
clean_xtgz() { rm -rf "$work/x/tree" "$work/x/peer"; }
clean_xzip() { clean_xtgz; }
name_xtgz="bsdtar -x"
name_xzip="bsdtar -x"

# Sizes, and the outputs read back cleanly.
clean_zip; ours_zip; peer_zip
unzip -tq "$work/tree.zip" >/dev/null
echo "zip sizes: ours $(stat -c %s "$work/tree.zip"), 7z -mx=5 $(stat -c %s "$work/peer.zip") bytes"
clean_zip; clean_tgz; ours_tgz; peer_tgz
gzip -t "$work/tree.tar.gz"
tar -tzf "$work/tree.tar.gz" >/dev/null
bsdtar -tzf "$work/tree.tar.gz" >/dev/null
echo "tar.gz sizes: ours $(stat -c %s "$work/tree.tar.gz"), tar -I pigz $(stat -c %s "$work/peer.tar.gz") bytes"
clean_tgz

mkdir "$work/x"
ours_tgz && mv "$work/tree.tar.gz" "$work/x/"
ours_zip && mv "$work/tree.zip" "$work/x/"

summary=()
for kind in ${KINDS:-zip infozip tgz tar xtgz xzip}; do
  ours=() peer=()
  name="name_$kind"
  "clean_$kind"; "ours_$kind"; "clean_$kind"; "peer_$kind"; "clean_$kind"   # warm-up
  for ((i = 0; i < rounds; i++)); do
    sync; ours+=("$(seconds "ours_$kind")"); "clean_$kind"
    sync; peer+=("$(seconds "peer_$kind")"); "clean_$kind"
  done
  read -r om ob <<<"$(stats "${ours[@]}")"
  read -r pm pb <<<"$(stats "${peer[@]}")"
  line=$(awk -v k="$kind" -v p="${!name}" -v om="$om" -v ob="$ob" -v pm="$pm" -v pb="$pb" 'BEGIN {
    printf "%-7s ours median %.2f s (best %.2f), %s median %.2f s (best %.2f): ratio %.3f (best %.3f)",
           k, om, ob, p, pm, pb, om / pm, ob / pb }')
  echo "$line"
  summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
echo "load after: $(uptime)"
