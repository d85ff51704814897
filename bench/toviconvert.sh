# Sourced by the bench scripts, from the repository's root.
# tovi_binary BUILD_DIR [BUILD_TYPE]: the toviconvert to time, as an absolute
# path: $TOVICONVERT when set, else BUILD_DIR's, configured first (BUILD_TYPE,
# Release unless given) when BUILD_DIR holds no build yet, and built.
tovi_binary() {
  local build=$1 type=${2:-Release}
  if [ -n "${TOVICONVERT:-}" ]; then
    realpath "$TOVICONVERT"
    return
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null || return
  fi
  cmake --build "$build" --target toviconvert >/dev/null || return
  realpath "$(find "$build" -name toviconvert -type f -perm -u+x | head -1)"
}
