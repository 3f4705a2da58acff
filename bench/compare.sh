#!/usr/bin/env bash
# Times sorvane against the standard tools that do part of its work, side by
# side in one hyperfine run per workload, and prints the ratio of the medians
# (sorvane / tools) against the speed targets.
#
# The tools: md5sum, sha1sum, sha256sum, sha512sum, ssdeep and yara with
# data/rules.yar, one after another, every output to /dev/null. Sorvane runs
# with its plugins on and no text reports, in a temporary working folder that
# takes its reports.
#
# Workloads: one 64 MiB file of random bytes; a folder of 2,000 random files
# of 4 KiB; the machine's shared libraries (one folder level, the entries the
# walk hands on, links included; the tools get the same paths in a list).
#
# This is a measurement, not a test: a missed target prints FAIL but the exit
# status is 0; only a command that fails makes it non-zero.
#
# Environment: SORVANE_BIN (the program; default build/sorvane, built in
# Release when missing), SORVANE_LIBDIR (default /usr/lib/x86_64-linux-gnu),
# SORVANE_RUNS (runs per command; default 10, 5 for the libraries).
set -euo pipefail

SORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$SORVANE_ROOT/scripts/deps.sh"
# The timer and the rule-scan command line are for this measurement only; the
# build and the tests do not need them.
SORVANE_PACKAGES+=(hyperfine yara)
sorvane_install_deps

source "$SORVANE_ROOT/bench/program.sh"
sorvane_bench_program

RULES="$SORVANE_ROOT/data/rules.yar"
LIBDIR="${SORVANE_LIBDIR:-/usr/lib/x86_64-linux-gnu}"
RUNS="${SORVANE_RUNS:-10}"
LIB_RUNS="${SORVANE_RUNS:-5}"
# The walk hands on entries of at least one byte and below this size, taken
# without following links (the host's maxFileSize).
MAX_FILE_SIZE=100000000

WORK="$(mktemp -d "${TMPDIR:-/tmp}/sorvane-compare.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/run" "$WORK/small" "$WORK/results"

echo "Preparing the workloads in $WORK" >&2
head -c $((64 << 20)) /dev/urandom >"$WORK/random64.bin"
head -c $((2000 * 4096)) /dev/urandom | split -b 4096 -a 4 -d - "$WORK/small/f"
find "$WORK/small" -mindepth 1 -maxdepth 1 -type f | sort >"$WORK/small.list"
# What the walk hands on from one folder level: every entry that is not a
# folder (links seen as links, not followed), sized as the link itself.
find "$LIBDIR" -mindepth 1 -maxdepth 1 ! -type d -printf '%s\t%p\n' |
  awk -F'\t' -v max="$MAX_FILE_SIZE" '$1 > 0 && $1 < max { print $2 }' | sort >"$WORK/libs.list"

# The tools' script for one workload: $1 the list of paths; yara is given a
# folder ($2, scanned with -r) or, without one, the same list.
write_tools() {
  local list="$1" folder="${2:-}" out="$3"
  {
    echo 'set -e'
    for t in md5sum sha1sum sha256sum sha512sum ssdeep; do
      echo "xargs -d '\n' -a '$list' $t >/dev/null"
    done
    if [ -n "$folder" ]; then
      echo "yara -w -r '$RULES' '$folder' >/dev/null"
    else
      echo "yara -w '$RULES' --scan-list '$list' >/dev/null"
    fi
  } >"$out"
}
echo "$WORK/random64.bin" >"$WORK/random64.list"
write_tools "$WORK/random64.list" "" "$WORK/tools-random64.sh"
write_tools "$WORK/small.list" "$WORK/small" "$WORK/tools-small.sh"
write_tools "$WORK/libs.list" "" "$WORK/tools-libs.sh"

# The program's console ends with "Total N, ..."; a check that it analysed as
# many files as the tools are given, and a first run that fills the page cache.
check_count() {
  local input="$1" list="$2" total
  total=$(cd "$WORK/run" && "$BIN" -i "$input" -L 0 | sed -n 's/^Total \([0-9]*\),.*/\1/p')
  local want; want=$(wc -l <"$list")
  if [ "$total" != "$want" ]; then
    echo "warning: sorvane counted ${total:-no} files in $input, the tools are given $want" >&2
  fi
}

# bench NAME INPUT RUNS: one hyperfine run, sorvane against the tools; writes
# results/NAME.csv and results/NAME.md.
bench() {
  local name="$1" input="$2" runs="$3"
  check_count "$input" "$WORK/$name.list"
  echo >&2
  echo "== $name: $(wc -l <"$WORK/$name.list") files, $(xargs -d '\n' -a "$WORK/$name.list" stat -L -c %s | awk '{s += $1} END {printf "%.1f MB", s / 1e6}')" >&2
  (cd "$WORK/run" && hyperfine --style basic --warmup 1 --runs "$runs" \
      --export-csv "$WORK/results/$name.csv" --export-markdown "$WORK/results/$name.md" \
      -n sorvane "'$BIN' -i '$input' -L 0 >/dev/null" \
      -n tools "bash '$WORK/tools-$name.sh'" >&2)
  cat "$WORK/results/$name.md"
}

# median NAME COMMAND: the median in seconds from the CSV export
# (command,mean,stddev,median,...).
median() {
  awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$WORK/results/$1.csv"
}

bench random64 "$WORK/random64.bin" "$RUNS"
bench small "$WORK/small" "$RUNS"
bench libs "$LIBDIR" "$LIB_RUNS"

# The targets hold for 8 cores; on fewer, the two folder targets scale with
# the number of cores.
cores=$(nproc)
scale=$(( cores < 8 ? cores : 8 ))
small_files=$(wc -l <"$WORK/small.list")

echo
echo "Cores: $cores (targets for $scale)"
printf '%-30s %12s %12s %10s %10s  %s\n' workload "sorvane (s)" "tools (s)" measured target result
report() {  # LABEL NAME MEASURED OP TARGET
  local label="$1" name="$2" measured="$3" op="$4" target="$5" verdict
  verdict=$(awk -v m="$measured" -v t="$target" -v op="$op" \
    'BEGIN { ok = (op == "<=") ? (m <= t) : (m >= t); print ok ? "PASS" : "FAIL" }')
  printf '%-30s %12.4f %12.4f %10s %10s  %s\n' "$label" "$(median "$name" sorvane)" "$(median "$name" tools)" \
    "$measured" "$op $target" "$verdict"
}
ratio() { awk -v a="$(median "$1" sorvane)" -v b="$(median "$1" tools)" 'BEGIN { printf "%.3f", a / b }'; }

report "64 MiB random: ratio" random64 "$(ratio random64)" "<=" 0.25
report "2,000 x 4 KiB: files/s" small \
  "$(awk -v n="$small_files" -v s="$(median small sorvane)" 'BEGIN { printf "%.0f", n / s }')" ">=" $((1250 * scale))
report "2,000 x 4 KiB: ratio" small "$(ratio small)" "<=" "$(awk -v c="$scale" 'BEGIN { printf "%.3f", 2.4 / c }')"
report "shared libraries: ratio" libs "$(ratio libs)" "<=" "$(awk -v c="$scale" 'BEGIN { printf "%.3f", 0.8 / c }')"
