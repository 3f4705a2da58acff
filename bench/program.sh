# Sourced by the benchmark scripts: sets BIN to the program to measure, by
# its full path. SORVANE_BIN names it; by default build/sorvane, built in
# Release when missing. A build of another type is measured with a warning.
sorvane_bench_program() {
  BIN="${SORVANE_BIN:-$SORVANE_ROOT/build/sorvane}"
  if [ -n "${SORVANE_BIN:-}" ] && [ ! -x "$BIN" ]; then
    echo "SORVANE_BIN: no program at $BIN" >&2
    exit 1
  fi
  if [ ! -x "$BIN" ]; then
    echo "Building $BIN (Release)" >&2
    cmake -S "$SORVANE_ROOT" -B "$SORVANE_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF >&2
    cmake --build "$SORVANE_ROOT/build" --target sorvane >&2
  fi
  BIN="$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")"
  local cache type
  cache="$(dirname "$BIN")/CMakeCache.txt"
  if [ -f "$cache" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
    [ "$type" = Release ] || echo "warning: $BIN is a ${type:-default} build, not Release" >&2
  fi
}
