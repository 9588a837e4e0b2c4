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
