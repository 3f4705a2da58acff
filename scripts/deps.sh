# Sourced by run.sh and test.sh: installs the Debian packages that the program
# and its tests need, refreshing the package lists only when one is missing.
SORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libyara-dev libssl-dev zlib1g-dev libzip-dev nlohmann-json3-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ssdeep
)

sorvane_install_deps() {
  local missing=()
  local p
  for p in "${SORVANE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# sorvane_build DIR [CMAKE_SETTING...] [--target TARGET...]: configures DIR
# with the settings and builds the targets named after --target, or all.
sorvane_build() {
  local dir="$1"; shift
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != --target ]; do
    settings+=("$1")
    shift
  done
  cmake -S "$SORVANE_ROOT" -B "$dir" -G Ninja "${settings[@]}" >&2
  cmake --build "$dir" "$@" >&2
}
