# Sourced by the media benches (run from the checkout's top): ffmpeg without
# chatter, and a bench driver's path.
ff() { ffmpeg -nostdin -y -v error "$@"; }

# driver TARGET OVERRIDE [CMAKE_ARGS…]: the driver the variable named OVERRIDE
# points to, else TARGET built in $build (configured with CMAKE_ARGS when new).
driver() {
  local target=$1 override=$2
  shift 2
  if [ -n "${!override:-}" ]; then
    realpath "${!override}"
    return
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_BENCH=ON "$@" >/dev/null
  fi
  cmake --build "$build" --target "$target" >/dev/null
  realpath "$(find "$build" -name "$target" -type f | head -1)"
}
