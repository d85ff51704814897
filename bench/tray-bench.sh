#!/usr/bin/env bash
# The tray application over a short session under Xvfb, openbox, a tray host and a
# D-Bus session bus: resident memory (anonymous and file-backed) at start, after
# Settings opened and closed, right after a GIF of a 6 s clip and after IDLE
# seconds of idling; then the time from SIGTERM to the end of the process, idle
# and while a GIF is being made. Keys go through XTest (ctypes, no extra package).
#   bench/tray-bench.sh BUILD_DIR [RUNS] [IDLE]
# No peer tool: there is no other tray application doing the same work to compare.
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR [RUNS] [IDLE]}")
runs=${2:-5}
idle=${3:-20}
tovi=$build/src/App/toviconvert
tray=$build/tests/X11/tovi_fake_tray
for program in "$tovi" "$tray"; do
  [ -x "$program" ] || { echo "no $program: build $build first" >&2; exit 2; }
done
for tool in Xvfb openbox dbus-run-session ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tovi-tray-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=f=440 -t 6 \
  -c:v libx264 -c:a aac clip.mp4
# The GIF's wedge, counted from the wheel's first one.
gif_steps=$("$tovi" formats clip.mp4 | grep -n '^gif$' | cut -d: -f1)
gif_steps=$((gif_steps - 1))

cat >keys.py <<'PY'
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6"); xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
syms = {"Return": 0xff0d, "Right": 0xff53, "Escape": 0xff1b}
for key in sys.argv[1:]:
    code = x11.XKeysymToKeycode(display, syms[key])
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    time.sleep(0.3)
PY

cat >session.sh <<'SH'
#!/usr/bin/env bash
# One application run: session.sh MODE (memory | quit-idle | quit-gif)
set -uo pipefail
mode=$1
exec 3>disp
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s disp ] && break; sleep 0.05; done
export DISPLAY=:$(cat disp) QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$PWD/rt XDG_CONFIG_HOME=$PWD/config
export HOME=$PWD TOVI_TRACE=$PWD/trace
unset WAYLAND_DISPLAY
openbox --sm-disable >/dev/null 2>&1 & wm=$!
"$TRAY" & host=$!
rm -rf rt trace ./*.gif; mkdir -p rt config/toviconvert; chmod 700 rt
echo '{"introductionShown":true}' >config/toviconvert/defaults.json
sleep 0.5
"$TOVI" 2>/dev/null & app=$!
for _ in $(seq 400); do grep -qE '^(tray|no-tray) ' trace 2>/dev/null && break; sleep 0.05; done
rss() { printf '%-26s %s\n' "$1" "$(grep -E 'RssAnon|RssFile' /proc/$app/status | tr -s ' \t' ' ' | tr '\n' ' ')"; }
steps() { for _ in $(seq "$GIF_STEPS"); do printf 'Right '; done; echo Return; }
gif() { "$TOVI" --wheel clip.mp4; sleep 1.5; python3 keys.py $(steps); }
case $mode in
  memory)
    rss "start"
    for _ in 1 2 3; do "$TOVI"; sleep 1; python3 keys.py Escape; sleep 0.5; done
    rss "Settings three times"
    gif
    for _ in $(seq 240); do grep -q '^toast-checkmark ' trace && break; sleep 0.25; done
    ls ./*.gif >/dev/null 2>&1 || echo "no GIF was made" >&2
    rss "GIF saved"
    sleep "$IDLE"
    rss "idle $IDLE s after"
    ;;
  quit-gif)
    gif; sleep 1.5 ;;
  quit-idle)
    sleep 1 ;;
esac
start=$(date +%s%N)
kill -TERM "$app"
while [ -d /proc/$app ] && ! grep -q '^State:.*Z' /proc/$app/status 2>/dev/null; do sleep 0.005; done
wait "$app" 2>/dev/null
[ "$mode" = memory ] || echo "$(( ($(date +%s%N) - start) / 1000000 ))"
kill "$host" "$wm" "$xvfb" 2>/dev/null
wait 2>/dev/null
SH
chmod +x session.sh
export TOVI=$tovi TRAY=$tray IDLE=$idle GIF_STEPS=$gif_steps

echo "$(nproc) hardware threads; $(uptime | sed 's/.*load/load/')"
echo "== resident memory (kB)"
dbus-run-session -- ./session.sh memory 2>&1 | grep -v '^dbus-daemon'
for mode in quit-idle quit-gif; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(dbus-run-session -- ./session.sh "$mode" 2>/dev/null | tail -1)"); done
  printf '== %s: SIGTERM to the end, ms: %s; median %s\n' "$mode" "${times[*]}" \
    "$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')"
done
echo "load at the end: $(uptime | sed 's/.*load/load/')"
