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

# bench_photo OUT: a photo-like 6000 × 4000 picture written by vips to OUT (a vips
# file name with its save options), made in the current folder: Perlin noise at
# three scales per channel for shapes and light, a little Gaussian grain for the
# sensor. The 8-bit pixels stay in rgb8.v for further fixtures.
bench_photo() {
  vips perlin p1.v 6000 4000 --cell-size 1200 --seed 1
  vips perlin p2.v 6000 4000 --cell-size 300 --seed 2
  vips perlin p3.v 6000 4000 --cell-size 60 --seed 3
  vips gaussnoise grain.v 6000 4000 --sigma 3 --mean 0
  vips linear p1.v r.v 140 110
  vips linear p2.v g.v 90 120
  vips linear p3.v b.v 40 100
  vips add r.v grain.v r2.v && vips add g.v grain.v g2.v && vips add b.v p1.v b2.v
  vips bandjoin "r2.v g2.v b2.v" rgb.v
  vips cast rgb.v rgb8.v uchar
  vips copy rgb8.v "$1"
}
