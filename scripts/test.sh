#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the fuzz harnesses
# over their kept inputs among them. Under CI they all run a second time in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests
# of the code that runs on several threads (the walk and its pool, the
# plugin, and end to end the program itself) a third time in a build with
# ThreadSanitizer, where any report fails its test: the program's own report
# ends it with a status the end-to-end tests do not expect.
set -euo pipefail
SORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$SORVANE_ROOT/scripts/deps.sh"
sorvane_install_deps
jobs="$(nproc)"

sorvane_build "$SORVANE_ROOT/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_WERROR=ON -DSORVANE_FUZZ=ON
ctest --test-dir "$SORVANE_ROOT/build-test" --output-on-failure -j "$jobs"

if [ -n "${CI:-}" ]; then
  sorvane_build "$SORVANE_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSORVANE_WERROR=ON \
    -DSORVANE_SANITIZE=address,undefined -DSORVANE_BENCH=OFF -DSORVANE_FUZZ=ON
  ctest --test-dir "$SORVANE_ROOT/build-asan" --output-on-failure -j "$jobs"

  # The thread pass builds only the program and the test programs of the
  # folders e2e, sorvane and plugin_qor, and runs only their tests (each
  # test's label is its folder). Optimised, so that the end-to-end runs stay
  # short; tests/tsan.supp says why each of its entries is there. Its entries
  # name functions inside the C library, which only its debugging symbols
  # name: without them a report from there cannot be told from another.
  # Reports go to files, since a report in a child program ends the test
  # without showing the child's error output; a failed pass prints them.
  SORVANE_PACKAGES+=(libc6-dbg)
  sorvane_install_deps
  sorvane_build "$SORVANE_ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_WERROR=ON \
    -DSORVANE_SANITIZE=thread -DSORVANE_BENCH=OFF -DSORVANE_FUZZ=OFF \
    --target sorvane test_e2e test_sorvane test_plugin_qor
  reports="$SORVANE_ROOT/build-tsan/thread-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  if ! TSAN_OPTIONS="suppressions=$SORVANE_ROOT/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 log_path=$reports/report" \
    ctest --test-dir "$SORVANE_ROOT/build-tsan" --output-on-failure -j "$jobs" --no-tests=error \
      -L '^(e2e|sorvane|plugin_qor)$'; then
    cat "$reports"/report.* 2>/dev/null || true
    exit 1
  fi
fi
