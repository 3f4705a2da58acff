#!/usr/bin/env bash
# Installs what is missing, builds, and runs sorvane with the given arguments
# in the current folder.
set -euo pipefail
SORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$SORVANE_ROOT/scripts/deps.sh"
sorvane_install_deps
sorvane_build "$SORVANE_ROOT/build" -DCMAKE_BUILD_TYPE=Release -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF
exec "$SORVANE_ROOT/build/sorvane" "$@"
