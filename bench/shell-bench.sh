#!/bin/bash
# The tray application under Xvfb and openbox: RSS after start, CPU over 60 s idle
# (pidstat), the chord's key release to the painted wheel panel over 50 tries from a
# GTK and a Qt drag source (first try included), and the CPU while a drag holds the button.
#   bench/shell-bench.sh BUILD_DIR [TRIES] [IDLE_SECONDS]   (configured with -DTOVI_BENCH=ON)
# APP_CORES=1 pins the application to core 1; the X server and drag sources run elsewhere.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [TRIES] [IDLE_SECONDS]}
bench=$build/bench/tovi_shell_bench
for program in "$bench" "$build/src/App/toviconvert" "$build/tests/X11/tovi_gtk_drag_source" \
               "$build/tests/X11/tovi_qt_drag_source"; do
  [ -x "$program" ] || { echo "no $program: build $build with -DTOVI_BENCH=ON" >&2; exit 2; }
done
for tool in Xvfb openbox pidstat; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap --test installs it)" >&2; exit 2; }
done
"$bench" "$build/src/App/toviconvert" "$build/tests/X11/tovi_gtk_drag_source" \
  "$build/tests/X11/tovi_qt_drag_source" "${2:-50}" "${3:-60}"
