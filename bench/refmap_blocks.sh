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
#   REFMAP_DENSE_PAIRS=20000 bash bench/refmap_blocks.sh ...
#     maps 20000 pairs in the repeat-dense rows (below) instead of 50000
#     (10000 in the quick run); 0 leaves those rows out.
#   REFMAP_ROWS=dense bash bench/refmap_blocks.sh ...
#     runs only the repeat-dense rows (REFMAP_ROWS=rich only the others).
#
# The repeat-rich rows. Simulates a genome in 6 sequences of which about 11 % are repeat families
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
# Measured on 8 cores of a shared machine with 24 GB (load average 2 to 8
# from other work), the defaults, five runs each alternating with the build
# before a done read's mate search kept only its best places and before the
# pair's arena and the allocator's free pages went back; median wall s,
# median user s, peak MiB (lowest to highest), reads at their true place /
# elsewhere / unmapped:
#
#   row             before                               now
#   one block       1.7 s   8.9 s  593-628  94.6/0.04/5.4 %   1.7 s   9.2 s  611-639  94.6/0.04/5.4 %
#   ten blocks      4.7 s  18.6 s  371-388  94.6/0.04/5.4 %   4.7 s  18.7 s  372-393  94.6/0.04/5.4 %
#   -m 0, 3 blocks  2.6 s  11.7 s  453-461  94.6/0.04/5.4 %   2.5 s  11.9 s  448-458  94.6/0.04/5.4 %
#
# The ten-block and the three-block records are those of one block. Ten
# blocks take 2.0 x the user time of one block (each block builds its own
# indexes) and two thirds of its peak memory. The one-block peaks of the
# two builds differ from sitting to sitting by more than between them: in
# eleven runs of each, alternating, both peaked at 604 MiB (median).
#
# The repeat-dense rows (50000 pairs, --cpus 8, -t 3; the older build in
# another sitting of the same day):
#
#   row             before                         now
#   one block       27.1 s  115 s  708-777 MiB      26.2 s  113 s  448-479 MiB
#   11 blocks       33.6 s  121 s  713-864 MiB      32.4 s  121 s  372-423 MiB
#   21 blocks       45.3 s  139 s  652-698 MiB      36.3 s  126 s  395-414 MiB
#
# All rows report 34.2 % of the reads at their true place, 0.11 %
# elsewhere and 65.6 % unmapped (pairs with several equally good places
# stay unmapped under -r ignore), and the records of 11 and 21 blocks are
# those of one block. Before, a read with hundreds of places kept them all
# until its batch ended; now they are sampled down as soon as both reads of
# the pair hold hits, and what the pair took of its batch's arena goes
# back. More blocks now peak below one block (0.84 x and 0.85 x, medians);
# without the allocator's free pages going back between passes, 11 and 21
# blocks peaked at 1.1 x and 1.2 x one block, the pages freed by one
# block's batches reused only in part by the next one's. A row's peak moves
# with the order in which the threads finish their batches.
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
if [ "${1:-}" = quick ]; then dense_pairs=${REFMAP_DENSE_PAIRS:-10000}; else dense_pairs=${REFMAP_DENSE_PAIRS:-50000}; fi
if ! [[ "$dense_pairs" =~ ^[0-9]+$ ]]; then
  echo "REFMAP_DENSE_PAIRS=$dense_pairs is not a whole number" >&2
  exit 1
fi
rows=${REFMAP_ROWS:-all}
case $rows in
  all | rich | dense) ;;
  *)
    echo "REFMAP_ROWS=$rows is none of all, rich and dense" >&2
    exit 1
    ;;
esac
require_time
compared_builds REFMAP
build_release read_simulator read_evaluator ryx_refmap refmap_block_count
work_folder refmap_blocks_bench "$work_arg"

# block_count SIZE: the number of blocks ryx_refmap cuts the sequences of
# the lengths in $lengths_file into with blocks of SIZE positions, for reads
# of $length bases in pairs at most $max_distance apart, from the mapper's
# own block layout.
block_count() {
  "$bin/refmap_block_count" count "$length" "$max_distance" "$1" $(cat "$lengths_file")
}

# size_for_blocks N START STEP: the first block size from START, in steps
# of STEP, that cuts the reference into at most N blocks.
size_for_blocks() {
  local size=$2
  while (($(block_count "$size") > $1)); do size=$((size + $3)); done
  echo "$size"
}

# derived_block_size FRACTION INDEXES: the block size ryx_refmap derives
# from this machine's memory for -m FRACTION and a level of INDEXES indexes.
derived_block_size() {
  "$bin/refmap_block_count" derived "$1" "$2"
}

# sequence_lengths FASTA OUT: the length of every sequence, one a line.
sequence_lengths() {
  awk '/^>/ { if (n != "") print n; n = 0; next } { n += length($0) } END { if (n != "") print n }' "$1" >"$2"
}

# accuracy NYR [LABEL]: read_evaluator's shares for a mapping of the pairs
# in $reads_file.
accuracy() {
  "$bin/read_evaluator" "$1" "$reads_file" >"$work/evaluation.txt"
  awk -F': ' -v l="${2:-}" '
    { v[$1] = $2 }
    END { printf "%26s %s true place %s, elsewhere %s, unmapped %s\n", "", l, v["at the true position"],
          v["elsewhere"], v["unmapped"] }' "$work/evaluation.txt"
}

# row NAME LABEL ARGS...: maps the pairs of $reads_file against
# $genome_file with the pair words in $paired, -r ignore, -t $limit and the
# block options ARGS with this build (and the older one when given,
# alternating) $runs times; keeps this build's median wall and user times
# and peak memory in walls[NAME], users[NAME] and peaks[NAME], the older
# build's median wall time and peak in before_walls[NAME] and
# before_peaks[NAME], and LABEL in labels[NAME]; the records go to
# $work/NAME.nyr (and $work/NAME.before.nyr).
declare -A walls users peaks before_walls before_peaks labels
row() {
  local name=$1 label=$2
  shift 2
  labels[$name]=$label
  alternate "$label" "$bin/ryx_refmap" --no-progress --cpus "$cpus" -r ignore -t "$limit" "$@" \
    -d "$genome_file" -o "$work/$name@build@.nyr" -q "${paired[@]}" "$reads_file"
  walls[$name]=$wall
  users[$name]=$user
  peaks[$name]=$peak
  before_walls[$name]=${before_wall:-}
  before_peaks[$name]=${before_peak:-}
  accuracy "$work/$name.nyr" "this build:"
  if [ -n "$before" ]; then accuracy "$work/$name.before.nyr" "before:"; fi
}

if [ "$rows" != dense ]; then
  length=36
  min_distance=100
  max_distance=600
  paired=(-p fb ss "$min_distance" "$max_distance")
  genome_file=$work/genome.fa
  reads_file=$work/pairs.fq
  lengths_file=$work/lengths.txt
  limit=1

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
  sequence_lengths "$work/genome.fa" "$lengths_file"
  # Block positions of the whole reference in one block.
  positions=$(awk -v s="$spacer" '{ p += $1 + s } END { print p + s }' "$lengths_file")
  sequences=$(wc -l <"$lengths_file")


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
  ten_size=$(size_for_blocks 10 $(((positions + 9) / 10)) "$spacer")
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
fi

# The repeat-dense rows: a reference most of whose bases are copies of one
# element, as in a genome of transposon copies (read_simulator
# --unit-copies 2000 --repeat-length 1500: about 4 Mbp, 2000 copies of one
# 1.5 kb unit, a fifth reversed, between random stretches of 200 to 800
# bases, in three sequences: two thirds, one third and the unit alone),
# and $dense_pairs pairs of 36 bases from fragments of 215 +- 18 bases,
# one substitution in about 30 % of the mates and no indel. Most pairs lie
# in copies of the unit and have hundreds of places, more than the first
# seed level keeps of a read of a pair. Maps them with -p fb ss 180 250,
# -r ignore and -t 3 in one block, 11 and 21 blocks; prints each row's
# figures, whether the records of 11 and 21 blocks are those of one block,
# and their peak memory against one block's, which they must not exceed.
if [ "$rows" != rich ] && ((dense_pairs > 0)); then
  length=36
  max_distance=250
  paired=(-p fb ss 180 "$max_distance")
  genome_file=$work/dense.fa
  reads_file=$work/dense.fq
  lengths_file=$work/dense_lengths.txt
  limit=3
  echo
  echo "simulating $dense_pairs pairs of $length bases on a reference of 2000 copies of one 1.5 kb unit in $work"
  "$bin/read_simulator" --unit-copies 2000 --repeat-length 1500 --reads "$dense_pairs" --length "$length" \
    --pairs --fragment 215 18 --substitution 0.01 --indel 0 "$genome_file" "$reads_file"
  sequence_lengths "$genome_file" "$lengths_file"
  dense_spacer=$((2 * (length + 1) + 128))
  dense_positions=$(awk -v s="$dense_spacer" '{ p += $1 + s } END { print p + s }' "$lengths_file")
  if [ "$(block_count "$(derived_block_size 1 3)")" != 1 ]; then
    echo "this machine's memory does not hold the repeat-dense reference in one derived block" >&2
    exit 1
  fi
  dense_sizes=()
  for n in 11 21; do
    size=$(size_for_blocks "$n" $(((dense_positions + n - 1) / n)) "$dense_spacer")
    if [ "$(block_count "$size")" != "$n" ]; then
      echo "no block size cuts the repeat-dense reference into $n blocks" >&2
      exit 1
    fi
    dense_sizes[$n]=$size
  done
  echo "reference: $(awk '{ n += $1 } END { print n }' "$lengths_file") bases in 3 sequences;" \
    "--blocksize ${dense_sizes[11]} gives 11 blocks, ${dense_sizes[21]} gives 21"
  echo "mapping $((2 * dense_pairs)) reads with --cpus $cpus, -r ignore, -t $limit, ${paired[*]}"
  row dense_one "dense, one block" --blocksize 0
  row dense_11 "dense, 11 blocks" --blocksize "${dense_sizes[11]}"
  row dense_21 "dense, 21 blocks" --blocksize "${dense_sizes[21]}"

  # dense_compare LABEL SUFFIX PEAK1 PEAK11 PEAK21: a build's records and
  # peak memory of 11 and 21 blocks against one block.
  dense_compare() {
    local n
    for n in 11 21; do
      if same_records "$work/dense_one$2.nyr" "$work/dense_$n$2.nyr"; then
        echo "$1: records of $n blocks and of one block identical"
      else
        echo "$1: records of $n blocks and of one block different"
      fi
    done
    awk -v l="$1" -v a="$3" -v b="$4" -v c="$5" 'BEGIN {
      printf "%s: peak memory of 11 blocks %.2f x, of 21 blocks %.2f x that of one block\n", l, b / a, c / a }'
  }
  dense_compare "this build" "" "${peaks[dense_one]}" "${peaks[dense_11]}" "${peaks[dense_21]}"
  if [ -n "$before" ]; then
    dense_compare "before" ".before" "${before_peaks[dense_one]}" "${before_peaks[dense_11]}" \
      "${before_peaks[dense_21]}"
  fi
fi
