#!/usr/bin/env bash
# fm_index_load_bench.sh [megabases [runs]]: ryx_readalign loading an index
# file. Simulates a genome (default 5 Mbp) and one read with read_simulator,
# saves the genome's index file once, then maps the read from the index
# file the given number of times (default 20): each run is the load of the
# index (reading it with its crc32 check, then the acceleration table) and
# little else. Prints the index size and the median wall and user time and
# peak memory of the runs. With LOAD_BEFORE=<older ryx_readalign> the older
# build then loads the same file as many times (a build from before the
# check stops after the last record and never reads it).
#
# The crc32 is counted sixteen bytes at a time with carry-less
# multiplications (common/crc32_fold): on a 30 Mbp genome (26 MB index),
# runs taken in turn with the build before the check on one pinned core of
# a shared 8-core machine, 60 pairs, a load takes about 0.09 s and the
# pairs' time ratio has a median of 1.01 (zlib's table-driven crc32 made
# it 1.08).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timed.sh
mb=${1:-5}
runs=${2:-20}
bash scripts/build.sh Release --target ryx_readalign --target read_simulator >/dev/null
bin=$PWD/build/release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/read_simulator" --genome-size "$((mb * 1000000))" --reads 1 "$work/genome.fa" "$work/read.fq" >/dev/null
"$bin/ryx_readalign" --noprogress -d "$work/genome.fa" -n "$work/genome.idx"
echo "index file: $(stat -c %s "$work/genome.idx") bytes"

# runs_of LABEL PROGRAM: the median wall and user seconds and peak memory
# of the runs.
runs_of() {
  local label=$1 program=$2
  for ((i = 0; i < runs; i++)); do
    measure "$label" "$program" --noprogress -d "$work/genome.idx" -q "$work/read.fq" -o "$work/out.nyr" >/dev/null
    echo "$wall $user $(awk '{ print $4 }' "$work/time.txt")"
  done | sort -n | awk -v l="$label" '{ w[NR] = $1; u[NR] = $2; p[NR] = $3 }
    END { m = int((NR + 1) / 2); printf "%-10s median of %d: %6.3f s wall %6.3f s user  peak memory %6.1f MiB\n", l, NR, w[m], u[m], p[m] / 1024 }'
}
runs_of "this build" "$bin/ryx_readalign"
if [ -n "${LOAD_BEFORE:-}" ]; then runs_of "before" "$LOAD_BEFORE"; fi
