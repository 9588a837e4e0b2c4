#!/usr/bin/env bash
# ryx_refmap benchmark: speed, memory and accuracy on short reads.
#
#   bash bench/refmap.sh [reads [pairs [genome bases [work folder]]]]
#                        (defaults 1000000, 500000 and 4600000)
#   bash bench/refmap.sh quick      (50000 reads and 20000 pairs on 1 Mbp)
#
#   REFMAP_BEFORE=/path/to/an/older/ryx_refmap bash bench/refmap.sh ...
#     also runs every row with that build, alternating with this one, and
#     prints the two side by side with the speed-up of this build.
#   REFMAP_RUNS=5 bash bench/refmap.sh ...
#     runs every row 5 times (alternating with the older build when given)
#     and takes the median wall time of each build for the comparisons.
#
# Simulates a genome in 4 sequences with read_simulator, single reads of 36
# bases and read pairs of 50 bases (fragments of 300 +- 30 bases, the left
# mate forward and the right one backward, interleaved in one FASTQ file),
# both at 1 % error (0.9 % substitutions, 0.1 % small insertions and
# deletions). The single reads are also compressed with gzip (the same
# reads, .fq.gz). Maps the single reads, plain and gzip, with 1 and with 8
# threads and the pairs with 1 and 8 threads (-p fb ss 100 600), and prints
# for each run the wall time, user and system time, peak memory and reads
# per second (in all and per thread), the speed-up from 1 to 8 threads for
# each input, the cost of gzip input against plain input, whether the 1-
# and 8-thread runs wrote the same records, and read_evaluator's accuracy:
# the share of reads placed at their true position (same sequence and
# strand, start within 10 bases), elsewhere, and not at all. Without a work
# folder the data go to a temporary folder that is removed at the end.
#
# Before and after the speed work on the mapping pipeline, in one sitting on 8 cores of a
# shared machine under heavy load from other builds (load average 30 to
# 60), the default 1M reads and 500k pairs, "before" the build of the code
# before the change, run alternately with the new one at raised priority
# (nice -20) to damp the load; wall seconds, user + system seconds, peak MB:
#
#   run                     before                 after                 after/before
#   36 bp, plain, 8 cpus    13.4 s  21.4 s  316    4.7 s  7.4 s  282     0.35 wall
#   36 bp, plain, 1 cpu     20.6 s  17.5 s  287    7.1 s  6.2 s  230     0.34
#   36 bp, gzip, 8 cpus     22.6 s  30.3 s  334    5.1 s  8.7 s  305     0.22
#   36 bp, gzip, 1 cpu      36.8 s  31.4 s  336    9.6 s  8.2 s  225     0.26
#   50 bp pairs, 8 cpus     19.3 s  33.8 s  453    7.1 s 13.7 s  398     0.37
#   50 bp pairs, 1 cpu      29.9 s  26.1 s  381   11.5 s 10.0 s  340     0.39
#
# gzip against plain input, 8 cpus: 1.08 x wall after (1.69 x before). gzip
# input of 0.5M, 1M and 2M reads, 8 cpus, at raised priority: 2.7, 4.0 and
# 5.2 s wall after (5.1, 7.5 and 11.0 s of processor time: linear, over the
# fixed cost of the index builds). At normal priority, 0.5M and 2M reads:
# 25.2 and 227.6 s wall before (21 and 69 s of processor time: the square
# of the read count), 7.2 and 19.3 s after (5.3 and 11.9 s). The
# records are the same as before (-r ignore, single and paired reads, 1 and
# 8 cpus, plain and gzip). On this machine the 1 to 8 thread speed-up stays
# at 1.5 to 1.9 x because the other builds take most of the cores; the
# stages that still run on one thread are the opening pass over the reads,
# the reader of the first pass and the merge.
#
# Where the time went before: the index count and fill kernels (a fresh
# 64 MiB offset table per seed level, page faults, atomic adds that wait
# for their cache line), malloc and free of every read on two threads,
# FASTQ parsing on the single reader thread while the workers waited, and
# a single-threaded merge that read and reverse-complemented every read
# once more; on gzip input every backward seek decompressed the file again
# from its start (time grew with the square of the read count). Now a gzip
# read file is decompressed once into a temporary file, the merge reads
# results only, indexes reuse their arrays on huge pages and prefetch,
# reads live in their batch's arena, and the scorer builds its profiles
# with 128-bit shifts.
#
# Then the stages that ran on one thread while the others waited, and the
# work every read paid, measured the same way on a quiet moment of the
# machine ("before" the build of the code before this round, alternating):
#
#   run                     before                 after                 after/before
#   36 bp, plain, 8 cpus    1.36 s  5.5 s  294     0.82 s  4.2 s  256    0.60 wall
#   36 bp, plain, 1 cpu     4.58 s  4.5 s  217     3.29 s  3.3 s  221    0.72
#   36 bp, gzip, 8 cpus     1.60 s  5.6 s  306     1.10 s  4.7 s  249    0.69
#   36 bp, gzip, 1 cpu      5.22 s  5.2 s  222     3.91 s  3.9 s  216    0.75
#   50 bp pairs, 8 cpus     1.98 s  8.7 s  406     1.78 s  8.3 s  418    0.90
#   50 bp pairs, 1 cpu      8.00 s  7.9 s  322     7.04 s  7.0 s  336    0.88
#
# Speed-up from 1 to 8 threads: 4.0 (3.4 before) for single reads, 3.6
# (3.3) on gzip input, 4.0 (4.0) for pairs; the peak memory of the paired
# runs moves between 387 and 446 MB from run to run with both builds. A
# second quiet sitting gave 0.81 s against 1.25 s at 8 threads and 3.99 s
# against 4.81 s at one (single runs at one thread vary by a fifth here):
# speed-ups of 4.9 for single reads, 3.8 on gzip input and 4.2 for pairs. The
# records are the same as before. What changed: the opening pass over a
# large FASTQ file runs in parts on the run's threads (8 parts here), the
# index builds split their work into four ranges per thread and do their
# prefix sum in slices (no shift of the 64 MiB offsets afterwards), a level
# whose block is the one mapped last repacks it instead of reading the
# references again, reads left for the next level travel in their batch
# record instead of being sought out in the read file by a single reader,
# the merge reads and decodes every level's results on a loading thread
# each, the first pass reads FASTQ letters into a reusable record (no
# allocation per read), the hit table is collected from the groups its
# inserts touched instead of a scan of the whole table per 256 queries,
# and the alphabet, FASTA letters, white-space checks and query profiles
# take sixteen bytes or a register at a time. Still on one thread: the
# decompression of a gzip file (about 0.28 s for these 98 MB, before any
# length is known, so before anything else can start: gzip input costs
# 1.3 x plain input at 8 threads, 1.2 x at one), the reader of the first
# pass (busy 0.2 of its 0.3 s) and the writing of the records (0.1 s). The
# index builds (a quarter of the work at one thread) scale about 3 x on 8
# threads: their counting and filling land at random in a 64 MiB table and
# on pages touched for the first time.
#
# Then the last round. Against the build of the code before any of this
# work, in one sitting at a quiet moment, three runs each alternating,
# median wall seconds, median user + system seconds, peak MB:
#
#   run                     first build            now                   now/first
#   36 bp, plain, 8 cpus     5.50 s 15.1 s 343-358   0.89 s  4.9 s 306-322  0.16 wall
#   36 bp, plain, 1 cpu     10.58 s 10.6 s 284-326   3.34 s  3.3 s 217-220  0.32
#   36 bp, gzip, 8 cpus     13.60 s 23.0 s 296-332   1.09 s  4.9 s 285-316  0.08
#   36 bp, gzip, 1 cpu      17.94 s 17.9 s 284-320   3.43 s  3.4 s 215-222  0.19
#   50 bp pairs, 8 cpus      9.13 s 24.9 s 424-432   1.37 s  7.8 s 395-419  0.15
#   50 bp pairs, 1 cpu      15.78 s 15.7 s 353-368   5.22 s  5.2 s 324-330  0.33
#
# Against the build before this round, five runs each: 0.97 x wall at 8
# cpus on plain input, 0.93 x on gzip input, 0.94 x for pairs, the same at
# one cpu (an earlier, quieter sitting: 0.91 x and 0.90 x at 8 cpus). gzip
# input of 0.5M, 1M and 2M reads at 8 cpus: 0.66, 1.00 and 1.69 s wall
# (plain: 0.59, 0.80 and 1.23 s); at one cpu gzip costs 1.03 to 1.08 x
# plain. What changed: the gzip file is written to the temporary file by a
# thread of its own while the run's other threads scan the FASTQ parts
# already written (the opening pass is over almost as soon as the last
# buffer is inflated), the parts join the record lists in one step, a
# reference block packs four known bases per store, the map threads encode
# their batch's results themselves (the encode stage only passes on the
# reads left for the next level, without their reverse complements), the
# merge decodes on several loading threads and encodes records in windows
# on a quarter of the threads, and the last level's spare indexes are freed
# before the merge. Still short of the aims: the speed-up from 1 to 8
# threads is 3.5 to 3.8 here (4.0 to 4.9 in earlier sittings), because the
# index builds, a quarter of a one-thread run, are bound by memory and scale
# about 3 x, and page faults cost more with 8 threads on this machine; and
# the decompression of a gzip file runs on one thread (0.18 s per million
# reads, zlib's own speed, measured alone) before the first pass can
# start, so at 8 cpus gzip input costs 1.1 to 1.4 x plain input, the more
# the larger the file.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timed.sh
if [ "${1:-}" = quick ]; then
  reads=50000
  pairs=20000
  bases=1000000
  work_arg=${2:-}
else
  reads=${1:-1000000}
  pairs=${2:-500000}
  bases=${3:-4600000}
  work_arg=${4:-}
fi
require_time
compared_builds REFMAP
build_release read_simulator read_evaluator ryx_refmap
work_folder refmap_bench "$work_arg"

echo "simulating $reads reads of 36 bases and $pairs pairs of 50 bases on $bases bases in $work"
"$bin/read_simulator" --genome-size "$bases" --reads "$reads" --length 36 "$work/genome.fa" "$work/reads.fq"
"$bin/read_simulator" --genome-size "$bases" --reads "$pairs" --length 50 --pairs \
  "$work/genome_pairs.fa" "$work/pairs.fq"
if ! cmp -s "$work/genome.fa" "$work/genome_pairs.fa"; then
  echo "read_simulator made two genomes for one size" >&2
  exit 1
fi
gzip -c "$work/reads.fq" >"$work/reads.fq.gz"

rate() {
  awk -v n="$1" -v w="$2" -v c="$3" \
    'BEGIN { printf "%26s %8.0f reads/s  %8.0f reads/s/thread\n", "", n / w, n / w / c }'
}

# row NAME READS CPUS ARGS...: maps with this build (and the older one when
# given, alternating) $runs times, prints the figures of every run and
# keeps the median wall time of this build in walls[NAME]; the records go
# to $work/NAME.nyr (and $work/NAME.before.nyr).
declare -A walls
row() {
  local name=$1 count=$2 cpus=$3
  shift 3
  alternate "$name" "$bin/ryx_refmap" --no-progress --cpus "$cpus" -d "$work/genome.fa" -o "$work/$name@build@.nyr" "$@"
  walls[$name]=$wall
  rate "$count" "$wall" "$cpus"
}

speedup() {
  awk -v l="$1" -v a="${walls[$2]}" -v b="${walls[$3]}" 'BEGIN { printf "speed-up 1 -> 8 cpus, %s: %.2f\n", l, a / b }'
}

row "reads_1cpu" "$reads" 1 -q "$work/reads.fq"
row "reads_8cpus" "$reads" 8 -q "$work/reads.fq"
row "reads_gz_1cpu" "$reads" 1 -q "$work/reads.fq.gz"
row "reads_gz_8cpus" "$reads" 8 -q "$work/reads.fq.gz"
row "pairs_1cpu" $((2 * pairs)) 1 -q -p fb ss 100 600 "$work/pairs.fq"
row "pairs_8cpus" $((2 * pairs)) 8 -q -p fb ss 100 600 "$work/pairs.fq"

speedup "36 bp reads" reads_1cpu reads_8cpus
speedup "36 bp reads, gzip" reads_gz_1cpu reads_gz_8cpus
speedup "50 bp pairs" pairs_1cpu pairs_8cpus
awk -v p1="${walls[reads_1cpu]}" -v g1="${walls[reads_gz_1cpu]}" -v p8="${walls[reads_8cpus]}" \
  -v g8="${walls[reads_gz_8cpus]}" \
  'BEGIN { printf "gzip against plain input: %.2f x wall at 1 cpu, %.2f x at 8 cpus\n", g1 / p1, g8 / p8 }'

if same_records "$work/reads_1cpu.nyr" "$work/reads_8cpus.nyr"; then
  echo "records of 1 and 8 cpus: identical"
else
  echo "records of 1 and 8 cpus: different (reads with several equal hits are placed at random)"
fi
echo "36 bp reads:"
"$bin/read_evaluator" "$work/reads_8cpus.nyr" "$work/reads.fq"
echo "36 bp reads, gzip:"
"$bin/read_evaluator" "$work/reads_gz_8cpus.nyr" "$work/reads.fq"
echo "50 bp pairs:"
"$bin/read_evaluator" "$work/pairs_8cpus.nyr" "$work/pairs.fq"
