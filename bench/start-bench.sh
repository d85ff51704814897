#!/usr/bin/env bash
# What a start costs: `toviconvert --help`, a 1×1 PNG to JPEG (against the
# vips command) and a PDF to text (against pdftotext), each in one hyperfine
# run with both sides pinned to the same cores; then the dynamic linker's
# statistics and the number of shared objects each run maps.
#   bench/start-bench.sh [BUILD_DIR] [PDF]
# BUILD_DIR (build-bench) is configured here (Release) when it does not exist
# yet; with TOVICONVERT=/path that binary is timed instead, and OTHER=/path
# times a second build beside it (another commit). CORES (4,5) and RUNS (20).
# PDF defaults to Debian's libtasn1 manual (36 pages) when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
pdf=${2:-}
cores=${CORES:-4,5}
runs=${RUNS:-20}

. bench/toviconvert.sh
tovi=$(tovi_binary "$build")
other=${OTHER:+$(realpath "$OTHER")}
if [ -z "$pdf" ] && [ -f /usr/share/doc/libtasn1-doc/libtasn1.pdf ]; then
  pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
fi
[ -n "$pdf" ] || { echo "no PDF: pass one" >&2; exit 1; }
pdf=$(realpath "$pdf")

work=$(mktemp -d /tmp/tovi-start-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
vips black one.png 1 1
ln -s "$pdf" doc.pdf
pin="taskset -c $cores"
echo "$(nproc) hardware threads, pinned to $cores, $runs runs; $(uptime | sed 's/.*load/load/')"

# name, command: for each binary (ours, and the other build when given).
commands() {
  local what=$1
  local -a pairs=()
  for bin in "$tovi" ${other:+"$other"}; do
    local name=toviconvert
    [ "$bin" = "$other" ] && name=other
    case $what in
      help) pairs+=(-n "$name" "$pin $bin --help") ;;
      png) pairs+=(-n "$name" "$pin $bin convert --to jpg one.png") ;;
      pdf) pairs+=(-n "$name" "$pin $bin convert --to txt doc.pdf") ;;
    esac
  done
  case $what in
    png) pairs+=(-n vips "$pin vips copy one.png vips.jpg[Q=90]") ;;
    pdf) pairs+=(-n pdftotext "$pin pdftotext doc.pdf peer.txt") ;;
  esac
  printf '%s\n' "${pairs[@]}"
}

for what in help png pdf; do
  echo "== $what"
  mapfile -t args < <(commands "$what")
  hyperfine --style basic -N --warmup 2 --runs "$runs" --export-json "$what.json" \
    --prepare "rm -f one*.jpg doc*.txt vips.jpg peer.txt" "${args[@]}" | grep -E "^(Benchmark|  Time|  Range)" || true
  python3 - "$what.json" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
peer = results[-1]
for r in results:
    cpu = r["user"] + r["system"]
    line = (f"  {r['command']:12} mean {r['mean'] * 1000:7.1f} ms, median {statistics.median(r['times']) * 1000:7.1f} ms, "
            f"min {min(r['times']) * 1000:7.1f} ms, CPU {cpu * 1000:7.1f} ms")
    if r is not peer:
        line += (f"; against {peer['command']}: mean {r['mean'] / peer['mean']:.2f}, median "
                 f"{statistics.median(r['times']) / statistics.median(peer['times']):.2f}, "
                 f"CPU {cpu / (peer['user'] + peer['system']):.2f}")
    print(line)
PY
done

echo "== shared objects mapped and the dynamic linker's start (cycles)"
for bin in "$tovi" ${other:+"$other"}; do
  for run in "--help" "convert --to jpg one.png" "convert --to txt doc.pdf"; do
    rm -f one*.jpg doc*.txt
    objects=$(LD_DEBUG=files $bin $run 2>&1 >/dev/null | grep -c "generating link map" || true)
    startup=$(LD_DEBUG=statistics $bin $run 2>&1 >/dev/null | awk '/total startup time in dynamic loader/ {print $NF == "cycles" ? $(NF-1) : $NF; exit}')
    echo "  $(basename "$(dirname "$(dirname "$(dirname "$bin")")")")/$(basename "$bin") $run: $objects objects, $startup cycles in the loader at start"
  done
done
