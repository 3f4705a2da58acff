#!/usr/bin/env bash
# Times sorvane with a master digest list of real size against the same run
# without -md, and prints PASS or FAIL against the targets:
#   time with -md <= 2 x time without + 3 s, peak memory with -md <= 400 MiB.
#
# The list: 1,000,000 records sorted by digest, UTF-16LE with mark, about
# 214 MB (a digest, a TAB, a file path, a TAB and a size on each line, with
# a carriage return and line feed), holding the digests of 100 of the
# files among random ones. The files: 300 of 4 KiB of random bytes in one
# folder, walked with -i FOLDER -L 2. Each command runs once to fill the page
# cache, then RUNS times; the figures are the medians of wall time and peak
# resident memory (/usr/bin/time). The script also checks that the Digest
# report holds the 200 files that the list lacks and, when strace is there,
# counts how often one run looks at the list: one status read per file and
# one read of the file, since the list does not change during the run.
#
# This is a measurement, not a test: a missed target prints FAIL but the exit
# status is 0; only a command that fails makes it non-zero.
#
# Environment: SORVANE_BIN (the program; default build/sorvane, built in
# Release when missing), SORVANE_RUNS (runs per command; default 5).
set -euo pipefail

SORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$SORVANE_ROOT/scripts/deps.sh"
# The timer and the list's generator are for this measurement only.
SORVANE_PACKAGES+=(time python3)
sorvane_install_deps

source "$SORVANE_ROOT/bench/program.sh"
sorvane_bench_program

RUNS="${SORVANE_RUNS:-5}"
RECORDS=1000000
FILES=300
LISTED=100

WORK="$(mktemp -d "${TMPDIR:-/tmp}/sorvane-md.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/run" "$WORK/in"

echo "Preparing $FILES files and a list of $RECORDS records in $WORK" >&2
for i in $(seq -w 1 "$FILES"); do
  head -c 4096 /dev/urandom >"$WORK/in/f$i.bin"
done
/usr/bin/python3 - "$WORK/in" "$WORK/run/MasterDigest.txt" "$RECORDS" "$LISTED" <<'PY'
import hashlib, os, random, sys
folder, out, records, listed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
names = sorted(os.listdir(folder))
digests = [hashlib.sha256(open(os.path.join(folder, n), "rb").read()).hexdigest().upper() for n in names[:listed]]
rng = random.Random(20261214)
digests += ["%064X" % rng.getrandbits(256) for _ in range(records - listed)]
digests.sort(key=str.lower)
lines = []
for i, d in enumerate(digests):
    lines.append("%s\tC:\\Program Files\\App\\m%07d.dll\t%06d\r\n" % (d, i, rng.randrange(1000, 999999)))
with open(out, "wb") as f:
    f.write(b"\xff\xfe")
    f.write("".join(lines).encode("utf-16-le"))
PY
echo "List: $(stat -c %s "$WORK/run/MasterDigest.txt") bytes" >&2

# One run: prints "seconds peak-KiB".
measure() {
  (cd "$WORK/run" && /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$BIN" -i "$WORK/in" -L 2 "$@" >/dev/null)
  cat "$WORK/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure >/dev/null
measure -md >/dev/null
digest_rows=$(( $(find "$WORK/run/Reports" -name '*_Digest.csv' -exec cat {} + | wc -l) - 1 ))
if [ "$digest_rows" -ne $((FILES - LISTED)) ]; then
  echo "FAIL: the Digest report holds $digest_rows files, not $((FILES - LISTED))" >&2
  exit 1
fi

: >"$WORK/plain.txt"
: >"$WORK/md.txt"
for _ in $(seq "$RUNS"); do
  measure >>"$WORK/plain.txt"
  measure -md >>"$WORK/md.txt"
done
plain_s=$(cut -d' ' -f1 "$WORK/plain.txt" | median)
plain_kib=$(cut -d' ' -f2 "$WORK/plain.txt" | median)
md_s=$(cut -d' ' -f1 "$WORK/md.txt" | median)
md_kib=$(cut -d' ' -f2 "$WORK/md.txt" | median)
md_kib_max=$(cut -d' ' -f2 "$WORK/md.txt" | sort -n | tail -1)

echo
echo "Files: $FILES, list: $RECORDS records, $(stat -c %s "$WORK/run/MasterDigest.txt") bytes; medians of $RUNS runs"
printf '%-22s %10s %14s\n' run "time (s)" "peak (MiB)"
printf '%-22s %10s %14.1f\n' "without -md" "$plain_s" "$(awk -v k="$plain_kib" 'BEGIN { print k / 1024 }')"
printf '%-22s %10s %14.1f\n' "with -md" "$md_s" "$(awk -v k="$md_kib" 'BEGIN { print k / 1024 }')"
time_target=$(awk -v p="$plain_s" 'BEGIN { printf "%.2f", 2 * p + 3 }')
verdict() { awk -v m="$1" -v t="$2" 'BEGIN { print (m <= t) ? "PASS" : "FAIL" }'; }
printf 'time with -md   %8s s <= %8s s  %s\n' "$md_s" "$time_target" "$(verdict "$md_s" "$time_target")"
printf 'peak with -md   %8.1f MiB <= 400 MiB  %s (largest of the runs)\n' \
  "$(awk -v k="$md_kib_max" 'BEGIN { print k / 1024 }')" "$(verdict "$md_kib_max" $((400 * 1024)))"

if command -v strace >/dev/null; then
  (cd "$WORK/run" && strace -f -qq -o "$WORK/trace.txt" -e trace=%file "$BIN" -i "$WORK/in" -L 2 -md >/dev/null)
  looks=$(grep -c 'stat[^(]*(AT_FDCWD, "MasterDigest.txt"\|stat("MasterDigest.txt"' "$WORK/trace.txt" || true)
  opens=$(grep -c 'open[^(]*(AT_FDCWD, "MasterDigest.txt"\|open("MasterDigest.txt"' "$WORK/trace.txt" || true)
  echo "One run with -md over $FILES files: $looks status reads and $opens opens of MasterDigest.txt"
fi
