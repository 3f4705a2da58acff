#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the fuzz harnesses
# over their kept inputs among them. Under CI they all run a second time in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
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
fi
