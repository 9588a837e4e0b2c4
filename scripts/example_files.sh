#!/usr/bin/env bash
# example_files.sh BIN FOLDER [small]: writes into FOLDER (made when
# missing) the input files that the README's examples read, simulated with
# BIN/read_simulator, so that every example runs as written in FOLDER:
#
#   genome.fa                 a random 2 Mbp reference in 4 sequences
#   reads.fq.gz               100000 reads of 100 bases from it
#   r1.fq, r2.fq              50000 pairs of 100-base reads from it,
#                             fragments of 450 +- 20 bases (the mates of
#                             a pair at the same record of each file)
#   reads_1.fq, reads_2.fq    the same pairs, and gzipped (.gz) as well
#   short.fq.gz               100000 reads of 36 bases from genome.fa
#   short_1.fq, short_2.fq    50000 pairs of 36-base reads from it,
#                             fragments of 215 +- 15 bases
#   reads.fastq.gz, reads.fastq
#                             200000 reads of 100 bases from a genome of
#                             its own of 500 kbp (40-fold coverage, for
#                             the assembler), gzipped and plain
#   tags.fastq.gz             100000 tags of 21 bases from 3 kbp, so that
#                             many tags repeat
#
# With "small" every count and size is a twentieth (for tests). The files
# depend only on these settings.
set -euo pipefail
if (($# < 2)); then
  echo "usage: example_files.sh BIN FOLDER [small]" >&2
  exit 1
fi
bin=$1
folder=$2
scale=1
if [ "${3:-}" = small ]; then scale=20; fi
mkdir -p "$folder"
cd "$folder"
simulate() { "$bin/read_simulator" "$@"; }

genome=$((2000000 / scale))
# One genome (--seed 1), four read sets of their own (--read-seed).
simulate --genome-size "$genome" --reads $((100000 / scale)) --length 100 genome.fa reads.fq
gzip -f reads.fq
simulate --genome-size "$genome" --reads $((50000 / scale)) --length 100 --pairs --fragment 450 20 --read-seed 2 \
  genome.fa r1.fq r2.fq
simulate --genome-size "$genome" --reads $((100000 / scale)) --length 36 --read-seed 3 genome.fa short.fq
gzip -f short.fq
simulate --genome-size "$genome" --reads $((50000 / scale)) --length 36 --pairs --fragment 215 15 --read-seed 4 \
  genome.fa short_1.fq short_2.fq
cp r1.fq reads_1.fq
cp r2.fq reads_2.fq
gzip -kf reads_1.fq reads_2.fq

simulate --genome-size $((500000 / scale)) --sequences 1 --reads $((200000 / scale)) --length 100 --seed 5 \
  assembly.fa reads.fastq
gzip -kf reads.fastq
simulate --genome-size 3000 --sequences 1 --reads $((100000 / scale)) --length 21 --substitution 0.002 --indel 0 \
  --seed 6 tags.fa tags.fastq
gzip -f tags.fastq
rm -f assembly.fa tags.fa
