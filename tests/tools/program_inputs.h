// Small inputs for end-to-end tests that run several programs: a genome,
// reads and read pairs from it, and the index and mapping file the
// programs themselves make from them. Tests that need other sizes build
// their own from the same pieces: the base generator and the FASTA and
// FASTQ writers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace program_inputs {

// Bases from a fixed linear congruential sequence started at the seed
// given as state. After next(), state holds the step the base came from,
// for a test that draws more from the same step (a quality, say).
struct Bases {
  uint32_t state;
  char next() {
    state = state * 1103515245u + 12345u;
    return "ACGT"[(state >> 16) & 3];
  }
  std::string take(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += next();
    return s;
  }
};

inline std::string reverse_complement(const std::string &s) {
  std::string r(s.rbegin(), s.rend());
  for (char &c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// One FASTA record, its bases in lines of 60.
inline std::string fasta(const std::string &name, const std::string &bases) {
  std::string text = ">" + name + "\n";
  for (size_t i = 0; i < bases.size(); i += 60) text += bases.substr(i, 60) + "\n";
  return text;
}

// One FASTQ record, every quality 'I'.
inline std::string fastq_record(const std::string &name, const std::string &bases) {
  return "@" + name + "\n" + bases + "\n+\n" + std::string(bases.size(), 'I') + "\n";
}

// count reads of 36 bases taken from genome (at least 5936 bases) every
// step bases, wrapping within its first 5900, named prefix and a number.
inline std::string reads_of(const std::string &genome, int count, int step, const std::string &prefix) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += fastq_record(prefix + std::to_string(i), genome.substr((static_cast<size_t>(i) * step) % 5900, 36));
  return text;
}

// One file of each kind the programs read, for the tables that give a name
// to every file option of every program: a 6 kb genome drawn from seed,
// read_count reads and 100 pairs of mates of 36 bases from it, two small
// mapping files and six reads in FASTA with their quality file, in a
// scratch directory of their own.
struct FileKinds {
  ryx_test::ScratchDir dir;
  std::string genome, reads, mates1, mates2, a, b, fasta, quality;

  FileKinds(uint32_t seed, int read_count) {
    const std::string g = Bases{seed}.take(6000);
    ryx_test::write_file(genome = dir.file("genome.fa"), program_inputs::fasta("chr", g));
    ryx_test::write_file(reads = dir.file("reads.fq"), reads_of(g, read_count, 131, "r"));
    ryx_test::write_file(mates1 = dir.file("mates1.fq"), reads_of(g, 100, 37, "m"));
    ryx_test::write_file(mates2 = dir.file("mates2.fq"), reads_of(g, 100, 53, "m"));
    ryx_test::write_file(a = dir.file("a.nyr"), ryx_test::hex_fixture("tools/merge_a.nyr.hex"));
    ryx_test::write_file(b = dir.file("b.nyr"), ryx_test::hex_fixture("tools/merge_b.nyr.hex"));
    const std::string data = RYX_TEST_DATA_DIR;
    ryx_test::write_file(fasta = dir.file("six.fa"), ryx_test::read_file(data + "/tools/pick_six_reads.fa"));
    ryx_test::write_file(quality = dir.file("six.qual"), ryx_test::read_file(data + "/tools/pick_six_reads.qual"));
  }
};

// A 12 kb genome, 1500 reads of 36 bases from it, 1200 pairs of 70-base
// mates 250 bases apart, the genome's index and the reads' mapping file,
// all in a scratch directory of their own.
struct Inputs {
  ryx_test::ScratchDir dir;
  std::string genome, reads, mates1, mates2, index, mapped;

  Inputs() {
    Bases bases{7};
    const std::string g = bases.take(12000);
    genome = dir.file("genome.fa");
    ryx_test::write_file(genome, fasta("chr", g));
    std::string text, left, right;
    for (int i = 0; i < 1500; i++) text += fastq_record("r" + std::to_string(i), g.substr((i * 7919) % 11900, 36));
    reads = dir.file("reads.fq");
    ryx_test::write_file(reads, text);
    for (int i = 0; i < 1200; i++) {
      const size_t at = (static_cast<size_t>(i) * 4973) % 11600;
      left += fastq_record("p" + std::to_string(i) + "/1", g.substr(at, 70));
      right += fastq_record("p" + std::to_string(i) + "/2", reverse_complement(g.substr(at + 180, 70)));
    }
    mates1 = dir.file("mates1.fq");
    mates2 = dir.file("mates2.fq");
    ryx_test::write_file(mates1, left);
    ryx_test::write_file(mates2, right);
    index = dir.file("genome.idx");
    mapped = dir.file("mapped.nyr");
    run({"ryx_readalign", "-d", genome, "-n", index, "--noprogress"});
    run({"ryx_readalign", "-d", index, "-q", reads, "-o", mapped, "--noprogress"});
  }

  // Runs a program of this build (its name first) that must succeed.
  static void run(std::vector<std::string> words) {
    words[0] = ryx_test::program_path(words[0]);
    const ryx_test::RunResult r = ryx_test::run_program(words);
    if (r.status != 0) throw std::runtime_error("making an input failed: " + r.err);
  }
};

}  // namespace program_inputs
