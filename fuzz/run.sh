#!/usr/bin/env bash
# Runs the libFuzzer harnesses, each for the given number of seconds.
#
#   fuzz/run.sh SECONDS [HARNESS...]
#
# Without harness names every harness in the build runs. Build first:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 \
#     -DCMAKE_CXX_COMPILER=clang++-14 -DSORVANE_FUZZ=ON \
#     -DSORVANE_SANITIZE=address,undefined -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF
#   cmake --build build-fuzz
#
# Environment:
#   FUZZ_BUILD     build folder (build-fuzz in the source tree)
#   FUZZ_WORK      scratch folder for corpora, logs and crashes
#                  (/tmp/sorvane-fuzz); kept between runs, so a later run
#                  goes on from the corpus an earlier one grew
#   FUZZ_PARALLEL  harnesses run at once (4); each is one process
#   FUZZ_RSS_MB    memory limit of one process in MB (2048)
#   FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (30;
#                  libFuzzer counts wall time, and the sanitizers and a busy
#                  machine slow a run several times over: take the CPU time
#                  of a reported input on its own before calling it a hang)
#
# Seeds come from the test fixtures and the kept inputs in
# tests/fixtures/fuzz/<harness>/; they are read, never written. A harness that
# crashes, hangs or runs out of memory writes the input to
# $FUZZ_WORK/crashes/<harness>/ and starts again until its time is up. The
# script lists what was found and exits with 1 when anything was.
set -euo pipefail

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [HARNESS...]" >&2
    exit 2
fi
seconds=$1
shift

src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$src/build-fuzz}
work=${FUZZ_WORK:-/tmp/sorvane-fuzz}
parallel=${FUZZ_PARALLEL:-4}
rss=${FUZZ_RSS_MB:-2048}
timeout=${FUZZ_TIMEOUT:-30}
fx=$src/tests/fixtures

# The fixture folders and files that seed each harness.
seeds_of() {
    case $1 in
        pe_reader_fuzz) echo "$fx/pe $fx/data/packed-upx.exe" ;;
        packer_search_fuzz) echo "" ;;
        xkpdf_fuzz) echo "$fx/xkpdf $fx/filekind/qpdf.pdf" ;;
        forest_fuzz) echo "$fx/forest" ;;
        oleparse_fuzz) echo "$fx/oleparse" ;;
        zip_fuzz) echo "$fx/oleparse $(ls "$fx"/filekind/zip* 2>/dev/null | tr '\n' ' ')" ;;
        filekind_fuzz) echo "$fx/filekind" ;;
        md_fuzz) echo "$fx/md" ;;
        words_fuzz | fuzzy_hash_fuzz) echo "$fx/ssdeep" ;;
        pkcs7_fuzz) echo "$fx/pkcs7 $fx/pkcs7/fuzz" ;;
        rows_fuzz) echo "" ;;
        engine_fuzz) echo "$fx/pe $fx/data/packed-upx.exe $fx/xkpdf $fx/oleparse $fx/filekind/coreutils.elf $fx/ssdeep/words-20000.bin" ;;
        *) echo "" ;;
    esac
}

if [[ $# -gt 0 ]]; then
    harnesses=("$@")
else
    harnesses=()
    for f in "$build"/fuzz/*_fuzz; do [[ -x $f ]] && harnesses+=("$(basename "$f")"); done
fi
if [[ ${#harnesses[@]} -eq 0 ]]; then
    echo "no harnesses in $build/fuzz: build with -DSORVANE_FUZZ=ON and clang first" >&2
    exit 2
fi

# Leaks are findings; a sanitizer report ends the process so that its input
# is kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {
    local h=$1 bin=$build/fuzz/$1
    local corpus=$work/corpus/$h crashes=$work/crashes/$h logs=$work/logs/$h seed
    mkdir -p "$corpus" "$crashes" "$logs"
    # Seed files are copied into a folder of their own: libFuzzer reads a
    # folder, and writes new inputs only into the first one it is given.
    local seeddir=$work/seeds/$h
    rm -rf "$seeddir"
    mkdir -p "$seeddir"
    for seed in $(seeds_of "$h") "$fx/fuzz/$h"; do
        [[ -e $seed ]] || continue
        find "$seed" -maxdepth 1 -type f ! -name '*.py' ! -name '*.sh' ! -name '*.md' \
            -exec cp -t "$seeddir" {} + 2>/dev/null || true
    done
    # Logs of earlier runs stay: each run's names carry its start time.
    local end=$((SECONDS + seconds)) round=0 left stamp
    stamp=$(date +%Y%m%d-%H%M%S)
    while left=$((end - SECONDS)); [[ $left -gt 0 ]]; do
        round=$((round + 1))
        # Scratch files of a harness (one per process) land in its log folder.
        # Some inspectors print refusals on standard output: it is closed.
        (cd "$logs" && "$bin" "$corpus" "$seeddir" -max_total_time="$left" -rss_limit_mb="$rss" \
            -malloc_limit_mb="$rss" -timeout="$timeout" -artifact_prefix="$crashes/" -print_final_stats=1 \
            -close_fd_mask=1 -jobs=1 >"$logs/run-$stamp-$round.log" 2>&1) || true
        # With -jobs libFuzzer writes the process's own output to fuzz-0.log.
        [[ -f $logs/fuzz-0.log ]] && mv "$logs/fuzz-0.log" "$logs/run-$stamp-$round.out"
    done
    echo "$h: $(find "$corpus" -type f | wc -l) corpus inputs, $(find "$crashes" -type f | wc -l) findings, $round round(s)"
}

for h in "${harnesses[@]}"; do
    if [[ ! -x $build/fuzz/$h ]]; then
        echo "$h: not built in $build/fuzz" >&2
        exit 2
    fi
    run_one "$h" &
    # Keep at most $parallel harnesses running.
    while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
done
wait

# Inputs that only took long (slow-unit-*) are listed apart: they are
# findings only when their time grows faster than their size.
found=0
for h in "${harnesses[@]}"; do
    for f in "$work/crashes/$h"/*; do
        [[ -e $f ]] || continue
        case $(basename "$f") in
            slow-unit-*) echo "slow: $h $f" ;;
            *) echo "finding: $h $f"; found=1 ;;
        esac
    done
done
exit $found
