#!/usr/bin/env bash
# ryx_refmap benchmark: read pairs on a repeat-rich reference mapped against
# the reference as one block and cut into ten blocks.
#
#   bash bench/refmap_blocks.sh [pairs [genome bases [work folder]]]
#                               (defaults 200000 and 20000000)
#   bash bench/refmap_blocks.sh quick [work folder]
#                               (40000 pairs on 5 Mbp, well under a minute)
#
#   REFMAP_BEFORE=/path/to/an/older/ryx_refmap bash bench/refmap_blocks.sh ...
#     also runs every row with that build, alternating with this one, and
#     prints this build's wall time against the older one's for each row.
#   REFMAP_RUNS=5 bash bench/refmap_blocks.sh ...
#     runs every row 5 times (alternating with the older build when given)
#     and takes the medians.
#   REFMAP_CPUS=4 bash bench/refmap_blocks.sh ...
#     maps with 4 threads instead of 8.
#
# Simulates a genome in 6 sequences of which about 11 % are repeat families
# (read_simulator --repeat-rich 0.11: near-identical and older copies of a
# few hundred bases and of several kilobases, duplicated stretches of tens
# of kilobases) and read pairs of 36 bases (fragments of 300 +- 30 bases,
# the left mate forward and the right one backward, interleaved in one
# FASTQ file, 1 % error), and checks that every pair lies as -p fb ss 100
# 600 expects. Maps the pairs with -p fb ss 100 600 and -r ignore (records
# that do not depend on chance, so runs can be compared): once with the
# block size derived from the memory (--blocksize 0), which on a machine of
# some gigabytes holds the whole reference in one block, once with the
# reference cut into ten blocks (--blocksize a tenth of the reference's
# block positions plus room), and, when its blocks of 8 Mi positions cut
# the reference, once with -m 0. Before mapping it asks the mapper's own
# block layout (refmap_block_count) how many blocks each row maps against,
# to check that the rows really map against one, ten and several blocks. Prints for each row the wall, user
# and system time, peak memory and read_evaluator's share of reads at
# their true place (same sequence and strand, start within 10 bases),
# elsewhere and unmapped; then whether the records of ten blocks (and of
# -m 0) are the same as the one-block records, and the ten-block wall and
# user time against the one-block ones. Without a work folder the data go to a temporary folder
# that is removed at the end.
#
# Measured on 8 cores of a shared machine with 24 GB (load average 5 to 13
# from other builds, so a row's wall time moves by a factor of two from run
# to run and the rows, run one after the other, met different loads: user
# time is the steadier figure), the defaults, five runs each alternating
# with the build before paired reads were searched in every block; median
# wall s, median user s, peak MiB, reads at their true place / elsewhere /
# unmapped:
#
#   row             before                                now
#   one block       5.7 s  11.2 s  596-623  94.6/0.04/5.4 %   5.4 s  10.9 s  592-630  94.6/0.04/5.4 %
#   ten blocks      8.7 s  19.2 s  362-391  93.4/3.2/3.4 %    7.7 s  18.5 s  384-413  94.6/0.04/5.4 %
#   -m 0, 3 blocks  2.6 s   9.7 s  429-462  93.8/1.2/5.0 %    2.6 s  10.3 s  430-461  94.6/0.04/5.4 %
#
# Now the ten-block and the three-block records are those of one block;
# before, a pair with a hit in the first block was not searched in the
# others, and 3.2 % of the reads were reported elsewhere: at a copy of a
# repeat instead of their own place, or at one place where, with all
# blocks searched, they have several equally good ones and stay unmapped
# under -r ignore. Searching every block costs no measurable time here.
# Ten blocks take 1.7 x the user time of one block in this sitting, 2.2 x
# (18.6 s against 8.3 s) in a single quieter run (each block builds its
# own indexes), and two thirds of its peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timed.sh
if [ "${1:-}" = quick ]; then
  pairs=40000
  bases=5000000
  work_arg=${2:-}
else
  pairs=${1:-200000}
  bases=${2:-20000000}
  work_arg=${3:-}
fi
cpus=${REFMAP_CPUS:-8}
if ! [[ "$cpus" =~ ^[1-9][0-9]*$ ]]; then
  echo "REFMAP_CPUS=$cpus is not a positive whole number" >&2
  exit 1
fi
require_time
compared_builds REFMAP
build_release read_simulator read_evaluator ryx_refmap refmap_block_count
work_folder refmap_blocks_bench "$work_arg"

length=36
min_distance=100
max_distance=600
paired=(-p fb ss "$min_distance" "$max_distance")

echo "simulating $pairs pairs of $length bases on $bases bases (about 11 % repeats) in $work"
"$bin/read_simulator" --genome-size "$bases" --sequences 6 --repeat-rich 0.11 --reads "$pairs" \
  --length "$length" --pairs --fragment 300 30 "$work/genome.fa" "$work/pairs.fq"

# -p fb ss: the first read of a pair and the second lie on opposite
# strands, pointing at each other, and the distance from the start of one
# to the start of the other spans both reads. Every simulated pair must be
# such a pair within the distances given (the read names tell where each
# mate came from; a backward mate's span is taken as its length).
awk -F_ -v len="$length" -v low="$min_distance" -v high="$max_distance" '
  NR % 4 != 1 { next }
  {
    n++
    start[n % 2] = substr($3, 2) + 0
    strand[n % 2] = $4
    if (n % 2) next
    pairs++
    if (strand[0] == strand[1]) next
    forward = strand[1] == "f" ? start[1] : start[0]
    backward = strand[1] == "f" ? start[0] : start[1]
    distance = backward + len - forward
    if (distance >= low && distance <= high) good++
  }
  END {
    printf "pairs as -p fb ss %d %d expects: %d of %d\n", low, high, good, pairs
    exit good == pairs && pairs > 0 ? 0 : 1
  }' "$work/pairs.fq" || {
  echo "the simulated pairs do not lie as -p fb ss $min_distance $max_distance expects" >&2
  exit 1
}

# Every piece of a sequence in a block is preceded by a spacer of 2 x (read
# length + 1) + 128 positions, and the last one in a block followed by one.
spacer=$((2 * (length + 1) + 128))
awk '/^>/ { if (n != "") print n; n = 0; next } { n += length($0) } END { if (n != "") print n }' \
  "$work/genome.fa" >"$work/lengths.txt"
# Block positions of the whole reference in one block.
positions=$(awk -v s="$spacer" '{ p += $1 + s } END { print p + s }' "$work/lengths.txt")
sequences=$(wc -l <"$work/lengths.txt")

# block_count SIZE: the number of blocks ryx_refmap cuts the reference into
# with blocks of SIZE positions, from the mapper's own block layout.
block_count() {
  "$bin/refmap_block_count" count "$length" "$max_distance" "$1" $(cat "$work/lengths.txt")
}

# derived_block_size FRACTION INDEXES: the block size ryx_refmap derives
# from this machine's memory for -m FRACTION and a level of INDEXES indexes.
derived_block_size() {
  "$bin/refmap_block_count" derived "$1" "$2"
}

echo "reference: $bases bases in $sequences sequences, $positions positions in one block" \
  "(spacers of $spacer)"

# One block: a level of 36-base pairs builds at most three indexes of a
# block (two seed masks, and the first level's mask for the mates), and the
# derived size divides the memory among them.
one_size=$(derived_block_size 1 3)
one_blocks=$(block_count "$one_size")
echo "one block: --blocksize 0 derives blocks of $one_size positions from the memory: $one_blocks block(s)"
if [ "$one_blocks" != 1 ]; then
  echo "this machine's memory does not hold the reference in one derived block" >&2
  exit 1
fi

# Ten blocks: a tenth of the positions, plus room for the spacers and
# overlaps the nine cuts add, found by trying sizes a spacer apart.
ten_size=$(((positions + 9) / 10))
while (($(block_count "$ten_size") > 10)); do ten_size=$((ten_size + spacer)); done
ten_blocks=$(block_count "$ten_size")
echo "ten blocks: --blocksize $ten_size ($(((positions + 9) / 10)) + $((ten_size - (positions + 9) / 10))" \
  "of room): $ten_blocks blocks"
if [ "$ten_blocks" != 10 ]; then
  echo "no block size cuts the reference into ten blocks" >&2
  exit 1
fi

# -m 0: the smallest derived blocks, whatever the memory.
small_size=$(derived_block_size 0 1)
small_blocks=$(block_count "$small_size")

# accuracy NYR [LABEL]: read_evaluator's shares for a mapping of the pairs.
accuracy() {
  "$bin/read_evaluator" "$1" "$work/pairs.fq" >"$work/evaluation.txt"
  awk -F': ' -v l="${2:-}" '
    { v[$1] = $2 }
    END { printf "%26s %s true place %s, elsewhere %s, unmapped %s\n", "", l, v["at the true position"],
          v["elsewhere"], v["unmapped"] }' "$work/evaluation.txt"
}

# row NAME LABEL ARGS...: maps the pairs with the block options ARGS with
# this build (and the older one when given, alternating) $runs times; keeps
# this build's median wall and user times in walls[NAME] and users[NAME]
# and the older build's median wall time in before_walls[NAME], and LABEL
# in labels[NAME]; the records go to $work/NAME.nyr (and
# $work/NAME.before.nyr).
declare -A walls users before_walls labels
row() {
  local name=$1 label=$2
  shift 2
  labels[$name]=$label
  alternate "$label" "$bin/ryx_refmap" --no-progress --cpus "$cpus" -r ignore "$@" -d "$work/genome.fa" \
    -o "$work/$name@build@.nyr" -q "${paired[@]}" "$work/pairs.fq"
  walls[$name]=$wall
  users[$name]=$user
  before_walls[$name]=${before_wall:-}
  accuracy "$work/$name.nyr" "this build:"
  if [ -n "$before" ]; then accuracy "$work/$name.before.nyr" "before:"; fi
}

echo "mapping $((2 * pairs)) reads with --cpus $cpus, -r ignore, ${paired[*]}"
row one "one block" --blocksize 0
row ten "ten blocks" --blocksize "$ten_size"
if ((small_blocks > 1)); then
  row small "-m 0, $small_blocks blocks" -m 0
else
  echo "(no -m 0 row: its blocks of $small_size positions hold the reference in one)"
fi

# compare LABEL SUFFIX ONE_WALL TEN_WALL: whether a build's records of ten
# blocks (and of -m 0) are its one-block records, and its ten-block wall
# time against its one-block one.
compare() {
  local name
  for name in ten small; do
    if [ -z "${labels[$name]:-}" ]; then continue; fi
    if same_records "$work/one$2.nyr" "$work/$name$2.nyr"; then
      echo "$1: records of ${labels[$name]} and of one block identical"
    else
      echo "$1: records of ${labels[$name]} and of one block different"
    fi
  done
  awk -v l="$1" -v a="$3" -v b="$4" 'BEGIN { printf "%s: wall of ten blocks %.2f x that of one block\n", l, b / a }'
}
compare "this build" "" "${walls[one]}" "${walls[ten]}"
# User time follows the work done more closely than wall time when other
# jobs share the machine.
awk -v a="${users[one]}" -v b="${users[ten]}" \
  'BEGIN { printf "this build: user time of ten blocks %.2f x that of one block\n", b / a }'
if [ -n "$before" ]; then compare "before" ".before" "${before_walls[one]}" "${before_walls[ten]}"; fi
